/*
 * Builds a child's environment from this process's environment plus named changes, and starts a
 * program with posix_spawn, redirecting its standard descriptors, changing its folder and
 * restoring SIGPIPE's default action. startProcess calls environmentWith first, and its char*
 * arrays point into local string vectors, which must outlive the posix_spawn call.
 */
#include "Sandbox/Process.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qvd::sandbox {

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry's name is the text before its first '='. An entry named in changes is dropped
    // whether the change sets or removes it, so a set variable appears once. With {PATH: "/bin"},
    // "PATH=/usr/bin" is dropped and "PATH=/bin" is appended below.
    if (!changes.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

pid_t startProcess(const std::vector<std::string>& command, const EnvironmentChanges& changes,
                   int input, int output, const std::string& workingFolder, int errors) {
  std::vector<std::string> environment = environmentWith(changes);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  // Standard error goes to errors when it is non-negative, else to the same descriptor as standard
  // output.
  posix_spawn_file_actions_adddup2(&actions, errors >= 0 ? errors : output, 2);
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Only SIGPIPE is reset to its default action, and only in the child; the flag makes the spawn
  // apply this set.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  // argv[0] is used as the path as it stands, not searched in PATH; failed holds an errno value,
  // not -1.
  const int failed = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  // Both objects are destroyed before any throw, so a failed start leaves neither allocated.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(failed));
  }
  return child;
}

}  // namespace qvd::sandbox
