#include "System/Environment.h"

#include <map>

#include "Helpers/Extensions.h"
#include "Platform/ProcessInfo.h"

namespace qvd {

namespace {

// The variable's value, or the empty text when it is absent, without any trailing "/".
std::string variable(const char* name) {
  const std::map<std::string, std::string> environment =
      platform::ProcessInfo::shared().environment();
  const auto found = environment.find(name);
  return String::trimEnd(found == environment.end() ? std::string() : found->second, "/");
}

// Every occurrence of `pattern`, left to right without overlap; what is inserted is
// not searched again.
std::string replacing(const std::string& text, const std::string& pattern,
                      const std::string& value) {
  std::string result;
  std::size_t copied = 0;
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, copied)) {
    result.append(text, copied, at - copied);
    result += value;
    copied = at + pattern.size();
  }
  result.append(text, copied, std::string::npos);
  return result;
}

}  // namespace

std::string Environment::expandEnvironmentVariables(const std::string& text) {
  const std::string userName = variable("USER");
  std::string result = replacing(text, "%USERNAME%", userName);
  const std::string home = "/Users/" + userName;
  result = replacing(result, "%USERPROFILE%", home);
  result = replacing(result, "~", home);
  const std::string temporary = variable("TMPDIR");
  result = replacing(result, "%TEMP%", temporary);
  return replacing(result, "%TMP%", temporary);
}

}  // namespace qvd
