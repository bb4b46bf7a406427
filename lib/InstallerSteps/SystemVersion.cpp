/*
 * Caches the version answer in one process-wide flag guarded by a mutex, so the first caller's
 * process info decides it until forgetForTesting clears it.
 */
#include "InstallerSteps/SystemVersion.h"

#include <mutex>
#include <optional>

namespace qvd {
namespace {

// The flag, computed once (tests may forget it).
struct VersionFlag {
  std::mutex mutex;
  std::optional<bool> value;
};

VersionFlag& versionFlag() {
  static VersionFlag flag;
  return flag;
}

}  // namespace

bool SystemVersion::isMacOS27OrLater(platform::ProcessInfo& processInfo) {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  // The query runs under the lock, so concurrent first calls ask the system only once.
  if (!flag.value) flag.value = processInfo.isOperatingSystemAtLeastVersion({27, 0, 0});
  return *flag.value;
}

void SystemVersion::forgetForTesting() {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  flag.value.reset();
}

}  // namespace qvd
