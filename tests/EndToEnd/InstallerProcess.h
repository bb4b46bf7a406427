// The installer's executable run as a child process with its standard input and output
// on pipes, for the end-to-end tests: the test waits for texts in the output and types
// answers. Processes that the installer starts (its relaunch, the companion
// application, a URL opener) are adopted by the test process once their parent ends,
// so that their exits are collected too. Every wait has a deadline: a hang fails the
// test instead of blocking it, and whatever is left running is killed.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvd::endtoend {

using namespace std::chrono_literals;

// How long a test waits for the installer at most: long enough for a loaded machine
// (the sanitizers, other tests beside); a passing test never waits that long.
inline constexpr std::chrono::milliseconds kDeadline = 120s;

class InstallerProcess {
 public:
  // Starts `executable` (a host path) in `workingFolder` with the test's environment
  // changed by `changes`: a value sets a variable, no value removes it.
  InstallerProcess(const std::string& executable,
                   const std::map<std::string, std::optional<std::string>>& changes,
                   const std::string& workingFolder);
  // Kills whatever the run left running and collects it.
  ~InstallerProcess();
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  // Reads until `text` appears in the output after the texts already waited for, and
  // moves past it. Fails when the output ends or the deadline passes first.
  ::testing::AssertionResult waitFor(const std::string& text,
                                     std::chrono::milliseconds timeout = kDeadline);
  // Waits for each text in turn.
  ::testing::AssertionResult waitForAll(const std::vector<std::string>& texts);

  // Types one line on the installer's standard input.
  void answer(const std::string& line);

  // Closes standard input, reads the output to its end (every process that holds it
  // has ended) and collects the exits. Fails on a deadline, on a process that ended
  // by a signal or with a status other than 0, and when the first process did not end.
  ::testing::AssertionResult finish(std::chrono::milliseconds timeout = kDeadline);

  // The first process's wait status, once finish() has collected it.
  std::optional<int> waitStatus() const {
    const auto found = statuses_.find(pid_);
    return found == statuses_.end() ? std::nullopt : std::optional<int>(found->second);
  }

  // The number of processes that ended, the first included (after finish).
  int endedProcesses() const { return static_cast<int>(statuses_.size()); }

  // The first process's id.
  pid_t pid() const { return pid_; }
  // The processes started from the test that are still running (not ended, whether
  // collected or not), the first included while it runs.
  std::vector<pid_t> running() const;

  // Everything written to standard output and standard error, in order.
  const std::string& output() const { return output_; }

 private:
  // Reads what is there within `timeout`; false at the end of the output.
  bool readSome(std::chrono::milliseconds timeout);
  void collectExits();  // the exits that are there now
  void killRemaining();

  pid_t pid_ = -1;
  int input_ = -1;
  int outputFd_ = -1;
  bool outputEnded_ = false;
  std::string output_;
  std::size_t cursor_ = 0;
  std::map<pid_t, int> statuses_;  // wait statuses of the processes that ended
};

}  // namespace qvd::endtoend
