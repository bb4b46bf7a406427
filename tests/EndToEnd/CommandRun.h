// A command run to its end with its standard output and error captured apart, for the
// tests of the programs' arguments and start-up checks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvd::endtoend {

struct CommandResult {
  int status = -1;  // the exit status; -1 when it ended by a signal or did not end in time
  std::string output;
  std::string errors;
};

// Runs `argv` (argv[0] a host path) in `workingFolder` with the test's environment
// changed by `changes` (a value sets a variable, no value removes it) and standard
// input empty; kills it after 60 seconds.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& changes = {},
                         const std::string& workingFolder = ".");

}  // namespace qvd::endtoend
