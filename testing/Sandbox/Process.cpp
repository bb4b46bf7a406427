/*
 * Starts a child process with posix_spawn. ExecArguments builds the null-terminated argument and
 * environment arrays the call needs, and startProcess sets the child's standard streams, working
 * folder, signals and process group before spawning it.
 */
#include "Sandbox/Process.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qvd::sandbox {

ExecArguments::ExecArguments(const std::vector<std::string>& command,
                             const EnvironmentChanges& changes)
    : words_(command) {
  // The child's environment is the current one with every name in `changes` removed, then each
  // change that has a value added. A change without a value therefore unsets that name.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name is the text before the first '='.
    if (!changes.contains(text.substr(0, text.find('=')))) environment_.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment_.push_back(name + "=" + *value);
  }
  // The pointer arrays are filled only after words_ and environment_ are complete, because adding
  // to those vectors can move the strings the pointers point into.
  for (auto& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
  for (auto& entry : environment_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

pid_t startProcess(const std::vector<std::string>& command, const EnvironmentChanges& changes,
                   int input, int output, const std::string& workingFolder, int errors,
                   bool ownProcessGroup) {
  const ExecArguments arguments(command, changes);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  // Standard error goes to `errors` when it is non-negative, otherwise to the same place as
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, errors >= 0 ? errors : output, 2);
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // These signals are reset to their default action in the child and its signal mask is emptied,
  // so signals ignored or blocked here do not carry over.
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownProcessGroup) {
    // Group 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t child = -1;
  // posix_spawn does not search PATH, so command[0] must be a path to the program. Failure is
  // reported as the returned error number, not through errno.
  const int failed = posix_spawn(&child, arguments.argv()[0], &actions, &attributes,
                                 arguments.argv(), arguments.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(failed));
  }
  return child;
}

}  // namespace qvd::sandbox
