/*
 * Expands placeholder tokens in a text from the USER and TMPDIR variables of the shared process
 * information, with the home folder built as "/Users/" followed by the user name.
 */
#include "System/Environment.h"

#include <map>

#include "Helpers/Extensions.h"
#include "Helpers/Text.h"
#include "Platform/ProcessInfo.h"

namespace qvd {

namespace {

// The variable's value, or the empty text when it is absent, without any trailing "/".
std::string variable(const char* name) {
  const std::map<std::string, std::string> environment =
      platform::ProcessInfo::shared().environment();
  const auto found = environment.find(name);
  // The trailing "/" is trimmed, so a TMPDIR of "/tmp/" expands "%TEMP%/x" to "/tmp/x" without a
  // double slash.
  return String::trimEnd(found == environment.end() ? std::string() : found->second, "/");
}

}  // namespace

std::string Environment::expandEnvironmentVariables(const std::string& text) {
  const std::string userName = variable("USER");
  std::string result = text::replacingOccurrences(text, "%USERNAME%", userName);
  const std::string home = "/Users/" + userName;
  result = text::replacingOccurrences(result, "%USERPROFILE%", home);
  // Every "~" is replaced, not only a leading one. With USER absent, the home becomes "/Users/".
  result = text::replacingOccurrences(result, "~", home);
  const std::string temporary = variable("TMPDIR");
  result = text::replacingOccurrences(result, "%TEMP%", temporary);
  return text::replacingOccurrences(result, "%TMP%", temporary);
}

}  // namespace qvd
