#pragma once

#include <string>

namespace qvd {

struct Environment {
  // Expands %USERNAME%, %USERPROFILE% and "~", %TEMP% and %TMP%, in that order,
  // from USER and TMPDIR.
  static std::string expandEnvironmentVariables(const std::string& text);
};

}  // namespace qvd
