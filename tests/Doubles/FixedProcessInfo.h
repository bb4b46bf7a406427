// Process facts for tests: a scripted system version and environment.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Platform/ProcessInfo.h"

namespace qvd::doubles {

// Answers with its public fields. The version string is "Version <major.minor.patch>
// (Build Test)" unless `versionString` is set. Put it in place with
// platform::ScopedOverride<platform::ProcessInfo>.
class FixedProcessInfo : public platform::ProcessInfo {
 public:
  explicit FixedProcessInfo(platform::OperatingSystemVersion systemVersion = {27, 0, 0},
                            std::map<std::string, std::string> variables = {})
      : version(systemVersion), environmentVariables(std::move(variables)) {}

  std::map<std::string, std::string> environment() override { return environmentVariables; }
  platform::OperatingSystemVersion operatingSystemVersion() override { return version; }
  std::string operatingSystemVersionString() override {
    if (versionString) return *versionString;
    return "Version " + std::to_string(version.majorVersion) + "." +
           std::to_string(version.minorVersion) + "." + std::to_string(version.patchVersion) +
           " (Build Test)";
  }

  platform::OperatingSystemVersion version;
  std::map<std::string, std::string> environmentVariables;
  std::optional<std::string> versionString;
};

}  // namespace qvd::doubles
