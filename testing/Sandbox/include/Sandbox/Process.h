// Starting a program as a child process, as the end-to-end tests and the end-to-end
// benchmark start the installer.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvd::sandbox {

// Changes to the environment: a value sets a variable, no value removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program's arguments and environment as exec takes them: `command` (its first word
// the program's host path), and this process's environment changed by `changes`, each
// as texts and as the null-ended arrays that point into them. Made before a fork, so
// that the child needs nothing more than system calls.
class ExecArguments {
 public:
  ExecArguments(const std::vector<std::string>& command, const EnvironmentChanges& changes);
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Starts `command` (its first word the program's host path, the rest its arguments) in
// `workingFolder` with this process's environment changed by `changes`. The child's
// standard input is the descriptor `input`, its standard output and error the
// descriptor `output` (its standard error the descriptor `errors` where one is given);
// it starts with no signal blocked, and SIGPIPE and the signals that stop a program
// (SIGINT, SIGTERM, SIGHUP) at their default actions, whatever this process holds back
// or ignores. With `ownProcessGroup` it leads a process group of its
// own, so that it and whatever it starts can be ended together. Gives the child's
// process id, which the caller waits for; throws std::runtime_error naming the program
// when it cannot be started.
pid_t startProcess(const std::vector<std::string>& command, const EnvironmentChanges& changes,
                   int input, int output, const std::string& workingFolder, int errors = -1,
                   bool ownProcessGroup = false);

}  // namespace qvd::sandbox
