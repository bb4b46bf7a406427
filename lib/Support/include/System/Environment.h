#pragma once

#include <string>

namespace qvd {

struct Environment {
  // The two values the expansion uses: USER and TMPDIR, each without its trailing
  // "/" characters, the empty text when absent.
  struct Values {
    std::string userName;
    std::string temporaryFolder;
  };

  // Reads USER and TMPDIR from the process environment.
  static Values currentValues();

  // Expands %USERNAME%, %USERPROFILE% and "~", %TEMP% and %TMP%, in that order,
  // from USER and TMPDIR, read at this call.
  static std::string expandEnvironmentVariables(const std::string& text);
  // The same with values read once beforehand, for callers that expand many texts
  // at one time.
  static std::string expandEnvironmentVariables(const std::string& text, const Values& values);
};

}  // namespace qvd
