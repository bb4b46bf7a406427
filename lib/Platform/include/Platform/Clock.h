// Wall-clock time and its default text form.
#pragma once

#include <string>

#include "Platform/Override.h"

namespace qvd::platform {

// The wall clock. Tests put a manual clock in place with ScopedOverride<Clock>.
class Clock {
 public:
  virtual ~Clock();
  static Clock& defaultInstance();
  static Clock& shared() { return Shared<Clock>::get(); }

  // Seconds since 1970-01-01 00:00:00 UTC, with the fraction.
  virtual double now() = 0;
};

// The default text form of a date: "YYYY-MM-DD HH:MM:SS +0000", in UTC, whole
// seconds (the fraction is dropped toward the past).
std::string dateDescription(double secondsSince1970);
// The same text appended to `out`.
void appendDateDescription(std::string& out, double secondsSince1970);

}  // namespace qvd::platform
