// A clock for tests that only moves when the test moves it.
#pragma once

#include "Platform/Clock.h"

namespace qvd::doubles {

// Starts at 2025-01-31 14:05:09 UTC unless told otherwise. Put it in place with
// platform::ScopedOverride<platform::Clock>.
class ManualClock : public platform::Clock {
 public:
  static constexpr double kDefaultStart = 1738332309.0;

  explicit ManualClock(double secondsSince1970 = kDefaultStart) : now_(secondsSince1970) {}

  double now() override { return now_; }
  void set(double secondsSince1970) { now_ = secondsSince1970; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

}  // namespace qvd::doubles
