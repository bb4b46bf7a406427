#include "Helpers/BoundServices.h"

#include <atomic>

namespace qvd {
namespace {

// Bound at the top; none: the shared ones. Atomic, as a log entry may be written from
// any thread.
std::atomic<platform::Clock*>& boundClock() {
  static std::atomic<platform::Clock*> bound{nullptr};
  return bound;
}

std::atomic<platform::ProcessInfo*>& boundProcessInfo() {
  static std::atomic<platform::ProcessInfo*> bound{nullptr};
  return bound;
}

}  // namespace

platform::Clock& BoundServices::clock() {
  platform::Clock* const bound = boundClock().load();
  return bound != nullptr ? *bound : platform::Clock::shared();
}

platform::ProcessInfo& BoundServices::processInfo() {
  platform::ProcessInfo* const bound = boundProcessInfo().load();
  return bound != nullptr ? *bound : platform::ProcessInfo::shared();
}

BoundServices::Binding::Binding(platform::Clock& clock, platform::ProcessInfo& processInfo)
    : previousClock_(boundClock().exchange(&clock)),
      previousProcessInfo_(boundProcessInfo().exchange(&processInfo)) {}

BoundServices::Binding::~Binding() {
  boundClock().store(previousClock_);
  boundProcessInfo().store(previousProcessInfo_);
}

}  // namespace qvd
