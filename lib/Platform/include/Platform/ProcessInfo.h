// Facts about the running process and system.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Platform/Override.h"

namespace qvd::platform {

struct OperatingSystemVersion {
  std::int64_t majorVersion = 0;
  std::int64_t minorVersion = 0;
  std::int64_t patchVersion = 0;
};

// The system's version comes from QVD_SYSTEM_VERSION ("major.minor.patch") when set,
// else from the host's own version numbers.
class ProcessInfo {
 public:
  virtual ~ProcessInfo();
  static ProcessInfo& defaultInstance();
  static ProcessInfo& shared() { return Shared<ProcessInfo>::get(); }

  // The process environment, read afresh at every call.
  virtual std::map<std::string, std::string> environment() = 0;
  virtual OperatingSystemVersion operatingSystemVersion() = 0;
  // Human-readable version text, for example "Version 27.0.1 (Build 6.1.0)".
  virtual std::string operatingSystemVersionString() = 0;

  bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version);
};

}  // namespace qvd::platform
