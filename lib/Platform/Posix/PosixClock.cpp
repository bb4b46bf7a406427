// The host's wall clock and the default text form of a date.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Platform/Clock.h"

namespace qvd::platform {

namespace {

// CLOCK_REALTIME; stateless, safe from any thread.
class SystemClock final : public Clock {
 public:
  double now() override {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
  }
};

}  // namespace

Clock::~Clock() = default;

Clock& Clock::defaultInstance() {
  static SystemClock instance;
  return instance;
}

std::string dateDescription(double secondsSince1970) {
  std::string text;
  appendDateDescription(text, secondsSince1970);
  return text;
}

void appendDateDescription(std::string& out, double secondsSince1970) {
  // Whole seconds toward the past; what no calendar date can hold reads as the epoch.
  const double whole = std::floor(secondsSince1970);
  const time_t seconds =
      std::isfinite(whole) && std::fabs(whole) < 1e15 ? static_cast<time_t>(whole) : 0;
  tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) {
    out += "1970-01-01 00:00:00 +0000";
    return;
  }
  const long long year = static_cast<long long>(parts.tm_year) + 1900;
  if (year >= 0 && year <= 9999) {
    // The common case without a formatted print: every log entry starts with it.
    char text[] = "0000-00-00 00:00:00 +0000";
    const auto put = [&](std::size_t at, long long value, int digits) {
      for (int i = digits - 1; i >= 0; --i, value /= 10) {
        text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      }
    };
    put(0, year, 4);
    put(5, parts.tm_mon + 1, 2);
    put(8, parts.tm_mday, 2);
    put(11, parts.tm_hour, 2);
    put(14, parts.tm_min, 2);
    put(17, parts.tm_sec, 2);
    out.append(text, sizeof text - 1);
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d +0000",
                static_cast<long long>(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  out += text;
}

}  // namespace qvd::platform
