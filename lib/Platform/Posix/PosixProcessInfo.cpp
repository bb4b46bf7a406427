// Process facts from the host: the environment of this process and the system
// version, which QVD_SYSTEM_VERSION overrides.
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/ProcessInfo.h"

extern char** environ;

namespace qvd::platform {

namespace {

// "a", "a.b" or "a.b.c", each a run of decimal digits; missing numbers are 0. With
// `prefixOnly`, text after the numbers is ignored ("6.1.0-18-amd64").
std::optional<OperatingSystemVersion> parseVersion(const std::string& text, bool prefixOnly) {
  std::int64_t numbers[3] = {0, 0, 0};
  std::size_t position = 0;
  int count = 0;
  while (count < 3) {
    const std::size_t start = position;
    std::int64_t value = 0;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
      if (value > 100000000) return std::nullopt;
      value = value * 10 + (text[position] - '0');
      ++position;
    }
    if (position == start) return std::nullopt;
    numbers[count++] = value;
    if (position < text.size() && text[position] == '.' && count < 3) {
      ++position;
      continue;
    }
    break;
  }
  if (!prefixOnly && position != text.size()) return std::nullopt;
  return OperatingSystemVersion{numbers[0], numbers[1], numbers[2]};
}

std::string hostRelease() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.release;
}

std::string versionText(const OperatingSystemVersion& version) {
  return std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "." +
         std::to_string(version.patchVersion);
}

// Reads the process's own environment; keeps no state but the last value of
// QVD_SYSTEM_VERSION it warned about.
class HostProcessInfo final : public ProcessInfo {
 public:
  std::map<std::string, std::string> environment() override {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals == std::string::npos || equals == 0) continue;
      variables.emplace(text.substr(0, equals), text.substr(equals + 1));  // first one wins
    }
    return variables;
  }

  OperatingSystemVersion operatingSystemVersion() override {
    if (const char* value = std::getenv("QVD_SYSTEM_VERSION"); value != nullptr && *value) {
      if (const auto version = parseVersion(value, false)) return *version;
      // Said once for a value, however often the version is asked for.
      const std::lock_guard<std::mutex> lock(warnedMutex_);
      if (warnedAbout_ == value) return hostVersion();
      warnedAbout_ = value;
      std::fprintf(stderr,
                   "qvdinstall: QVD_SYSTEM_VERSION \"%s\" is not a version (major.minor.patch, "
                   "or major or major.minor); the host's version numbers serve\n",
                   value);
    }
    return hostVersion();
  }

  std::string operatingSystemVersionString() override {
    return "Version " + versionText(operatingSystemVersion()) + " (Build " +
           versionText(hostVersion()) + ")";
  }

 private:
  std::mutex warnedMutex_;
  std::string warnedAbout_;  // the last value said not to be a version, under the mutex

  static OperatingSystemVersion hostVersion() {
    return parseVersion(hostRelease(), true).value_or(OperatingSystemVersion{});
  }
};

}  // namespace

ProcessInfo::~ProcessInfo() = default;

ProcessInfo& ProcessInfo::defaultInstance() {
  static HostProcessInfo instance;
  return instance;
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) {
  const auto running = operatingSystemVersion();
  return std::tie(running.majorVersion, running.minorVersion, running.patchVersion) >=
         std::tie(version.majorVersion, version.minorVersion, version.patchVersion);
}

}  // namespace qvd::platform
