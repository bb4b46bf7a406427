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

// This process's environment changed by `changes`, as "NAME=value" entries.
std::vector<std::string> environmentWith(const EnvironmentChanges& changes);

// Starts `command` (its first word the program's host path, the rest its arguments) in
// `workingFolder` with this process's environment changed by `changes`. The child's
// standard input is the descriptor `input`, its standard output and error the
// descriptor `output` (its standard error the descriptor `errors` where one is given),
// and SIGPIPE has its default action there. Gives the child's
// process id, which the caller waits for; throws std::runtime_error naming the program
// when it cannot be started.
pid_t startProcess(const std::vector<std::string>& command, const EnvironmentChanges& changes,
                   int input, int output, const std::string& workingFolder, int errors = -1);

}  // namespace qvd::sandbox
