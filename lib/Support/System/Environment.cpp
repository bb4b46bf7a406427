/*
 * Expands placeholders in a text with the user name, its home folder under /Users and the
 * temporary folder, all taken from the bound process info's environment on each call.
 */
#include "System/Environment.h"

#include <map>

#include "Helpers/BoundServices.h"
#include "Helpers/Extensions.h"
#include "Helpers/Text.h"
#include "Platform/ProcessInfo.h"

namespace qvd {

namespace {

// The variable's value, or the empty text when it is absent, without any trailing "/".
std::string variable(const char* name) {
  const std::map<std::string, std::string> environment = BoundServices::processInfo().environment();
  const auto found = environment.find(name);
  return String::trimEnd(found == environment.end() ? std::string() : found->second, "/");
}

}  // namespace

Environment::Values Environment::currentValues() {
  Values values;
  values.userName = variable("USER");
  values.temporaryFolder = variable("TMPDIR");
  return values;
}

std::string Environment::expandEnvironmentVariables(const std::string& text) {
  return expandEnvironmentVariables(text, currentValues());
}

// The steps run in order, so a "~" within the inserted user name is expanded too; the temporary
// folder, inserted last, is left as it is.
std::string Environment::expandEnvironmentVariables(const std::string& text, const Values& values) {
  std::string result = text::replacingOccurrences(text, "%USERNAME%", values.userName);
  const std::string home = "/Users/" + values.userName;
  result = text::replacingOccurrences(result, "%USERPROFILE%", home);
  // Every "~" is replaced, not only a leading one.
  result = text::replacingOccurrences(result, "~", home);
  result = text::replacingOccurrences(result, "%TEMP%", values.temporaryFolder);
  return text::replacingOccurrences(result, "%TMP%", values.temporaryFolder);
}

}  // namespace qvd
