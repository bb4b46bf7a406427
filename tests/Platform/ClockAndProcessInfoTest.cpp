#include <gtest/gtest.h>
#include <time.h>

#include <limits>
#include <string>

#include "Doubles/ManualClock.h"
#include "Doubles/ScopedEnvironment.h"
#include "Platform/Clock.h"
#include "Platform/Override.h"
#include "Platform/ProcessInfo.h"

namespace qvd::platform {
namespace {

TEST(Clock, DateDescriptionIsUTCInWholeSeconds) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "1970-01-01 00:00:00 +0000"},
      {1738332309.0, "2025-01-31 14:05:09 +0000"},
      {1738332309.999, "2025-01-31 14:05:09 +0000"},
      {951782400.5, "2000-02-29 00:00:00 +0000"},
      {-0.5, "1969-12-31 23:59:59 +0000"},
      {253402300799.0, "9999-12-31 23:59:59 +0000"},
      {std::numeric_limits<double>::quiet_NaN(), "1970-01-01 00:00:00 +0000"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(dateDescription(seconds), text) << seconds;
}

TEST(Clock, DefaultClockIsTheWallClock) {
  // Between two readings of the system's clock, however long the process waits between
  // them (time() may lag a clock tick behind, hence the second of slack).
  const auto before = static_cast<double>(time(nullptr));
  const double now = Clock::defaultInstance().now();
  const auto after = static_cast<double>(time(nullptr));
  EXPECT_GE(now, before - 1.0);
  EXPECT_LT(now, after + 2.0);
  EXPECT_EQ(&Clock::shared(), &Clock::defaultInstance());
}

// A clock put in place holds until the end of its scope, one put in place inside that
// scope until the end of its own, and then the one before comes back, at last the
// wall clock.
TEST(Clock, AnOverrideHoldsForItsScopeAndThenTheOneBeforeComesBack) {
  doubles::ManualClock outer(100.0);
  doubles::ManualClock inner(200.0);
  {
    ScopedOverride<Clock> outerInPlace(outer);
    EXPECT_EQ(Clock::shared().now(), 100.0);
    {
      ScopedOverride<Clock> innerInPlace(inner);
      EXPECT_EQ(Clock::shared().now(), 200.0);
    }
    EXPECT_EQ(Clock::shared().now(), 100.0);
  }
  EXPECT_EQ(&Clock::shared(), &Clock::defaultInstance());
}

// A service without a default of its own, as the presentation's are.
struct Unplaced {
  virtual ~Unplaced() = default;
};

// Such a service is the one put in place; taken before one is, it ends the process and
// says which service it was. (The child is forked without a new program, so that it
// makes no test folder that its abort would leave behind.)
TEST(SharedService, WithoutADefaultItIsTheOnePutInPlaceAndTakenBeforeItEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(Shared<Unplaced>::get(), "Unplaced.*taken before one was put in place");
  Unplaced service;
  {
    ScopedOverride<Unplaced> inPlace(service);
    EXPECT_EQ(&Shared<Unplaced>::get(), &service);
  }
  EXPECT_DEATH(Shared<Unplaced>::get(), "taken before one was put in place");
}

class SystemVersionTest : public ::testing::Test {
 protected:
  test::ScopedEnvironment environment_;
  ProcessInfo& info_ = ProcessInfo::defaultInstance();
};

TEST_F(SystemVersionTest, ComesFromQvdSystemVersion) {
  struct Case {
    const char* text;
    OperatingSystemVersion version;
    bool atLeast27;
  };
  const Case cases[] = {
      {"27.0.1", {27, 0, 1}, true}, {"27.0.0", {27, 0, 0}, true}, {"26.9.9", {26, 9, 9}, false},
      {"14.4", {14, 4, 0}, false},  {"28", {28, 0, 0}, true},     {"27", {27, 0, 0}, true},
      {"27.0", {27, 0, 0}, true},
  };
  for (const auto& c : cases) {
    environment_.set("QVD_SYSTEM_VERSION", c.text);
    const auto version = info_.operatingSystemVersion();
    EXPECT_EQ(version.majorVersion, c.version.majorVersion) << c.text;
    EXPECT_EQ(version.minorVersion, c.version.minorVersion) << c.text;
    EXPECT_EQ(version.patchVersion, c.version.patchVersion) << c.text;
    EXPECT_EQ(info_.isOperatingSystemAtLeastVersion({27, 0, 0}), c.atLeast27) << c.text;
  }
  environment_.set("QVD_SYSTEM_VERSION", "27.0.1");
  EXPECT_EQ(info_.operatingSystemVersionString().rfind("Version 27.0.1 (Build ", 0), 0u);
}

TEST_F(SystemVersionTest, WithoutAValidSettingTheHostsNumbersCount) {
  environment_.unset("QVD_SYSTEM_VERSION");
  const auto host = info_.operatingSystemVersion();
  EXPECT_GT(host.majorVersion, 0);
  for (const char* bad : {"27.x", "27..1", "v27", "27.0.1.5", " 27"}) {
    environment_.set("QVD_SYSTEM_VERSION", bad);
    ::testing::internal::CaptureStderr();
    const auto version = info_.operatingSystemVersion();
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(version.majorVersion, host.majorVersion) << bad;
    EXPECT_EQ(version.minorVersion, host.minorVersion) << bad;
    // One line of the installer's own, naming the value.
    EXPECT_TRUE(warning.starts_with("qvdinstall: QVD_SYSTEM_VERSION \"" + std::string(bad) + "\""))
        << warning;
    EXPECT_EQ(warning.find('\n'), warning.size() - 1) << warning;
    // Said once, however often the version is asked for.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(info_.operatingSystemVersion().majorVersion, host.majorVersion) << bad;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << bad;
  }
}

TEST(ProcessInfo, EnvironmentIsReadAtEveryCall) {
  auto& info = ProcessInfo::defaultInstance();
  test::ScopedEnvironment environment;
  environment.set("QVD_TEST_VARIABLE", "a=b c");
  EXPECT_EQ(info.environment().at("QVD_TEST_VARIABLE"), "a=b c");
  EXPECT_EQ(info.environment().at("USER"), "tester");
  environment.unset("QVD_TEST_VARIABLE");
  EXPECT_EQ(info.environment().count("QVD_TEST_VARIABLE"), 0u);
}

}  // namespace
}  // namespace qvd::platform
