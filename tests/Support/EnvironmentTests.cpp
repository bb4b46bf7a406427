// Environment expansion of USER and TMPDIR, read through the process information.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Doubles/FixedProcessInfo.h"
#include "Doubles/ManualClock.h"
#include "Helpers/BoundServices.h"
#include "Platform/Override.h"
#include "System/Environment.h"

namespace qvd {
namespace {

using Variables = std::map<std::string, std::string>;

// Puts a process info holding only the given variables in place for this one call. The override
// ends when the function returns, so no case sees another case's variables.
std::string expand(const Variables& variables, const std::string& text) {
  doubles::FixedProcessInfo process({27, 0, 0}, variables);
  platform::ScopedOverride<platform::ProcessInfo> scope(process);
  return Environment::expandEnvironmentVariables(text);
}

// The cases trace the order of the steps. With USER "a~", %USERNAME% yields "a~", and the later
// tilde step turns that "~" into "/Users/a~"; the tilde step never rescans the "~" it inserted.
// Trailing slashes are cut from both values, so "alice//" gives "alice" and "/tmp///" gives
// "/tmp", and a missing variable expands to nothing.
TEST(EnvironmentTest, ExpandsTheFivePatternsInOrder) {
  const Variables usual = {{"USER", "alice"}, {"TMPDIR", "/var/folders/xy/T/"}, {"HOME", "/x"}};
  const struct {
    Variables variables;
    std::string text, expected;
  } cases[] = {
      {usual, "~/Library/Group Containers/UBF8T346G9.Office/MicrosoftRegistrationDB.reg",
       "/Users/alice/Library/Group Containers/UBF8T346G9.Office/MicrosoftRegistrationDB.reg"},
      {usual, "a~b~", "a/Users/aliceb/Users/alice"},
      {usual, "%USERPROFILE%|~", "/Users/alice|/Users/alice"},
      {usual, "%TEMP%/f|%TMP%/f", "/var/folders/xy/T/f|/var/folders/xy/T/f"},
      {usual, "%USERNAME%%USERNAME%", "alicealice"},
      {usual, "%username% %Temp% %HOME% %", "%username% %Temp% %HOME% %"},
      {usual, "", ""},
      {usual, "no patterns here", "no patterns here"},
      {{{"USER", "alice//"}, {"TMPDIR", "/tmp///"}},
       "%USERNAME%:~:%TMP%",
       "alice:/Users/alice:/tmp"},
      {{{"USER", "///"}}, "[%USERNAME%]", "[]"},
      {{{"user", "alice"}}, "%USERNAME%~", "/Users/"},  // names match case-sensitively
      {{}, "%TEMP%/file", "/file"},
      {{}, "%USERNAME%|%USERPROFILE%|~", "|/Users/|/Users/"},
      // Later steps see what earlier ones inserted; no step rescans its own.
      {{{"USER", "a~"}}, "%USERNAME%", "a/Users/a~"},
      {{{"USER", "a~"}}, "~", "/Users/a~"},
      {{{"USER", "%TEMP%"}, {"TMPDIR", "/t"}}, "%USERNAME%", "/t"},
      {{{"USER", "%USERNAME%"}}, "%USERNAME%", "%USERNAME%"},
      {{{"USER", "j\u00f6rg"}}, "~", "/Users/j\u00f6rg"},
  };
  // The input text is streamed into each failure, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(expand(c.variables, c.text), c.expected) << c.text;
}

TEST(EnvironmentTest, ReadsTheEnvironmentAfreshAtEveryCall) {
  doubles::FixedProcessInfo process({27, 0, 0}, {{"USER", "one"}});
  platform::ScopedOverride<platform::ProcessInfo> scope(process);
  EXPECT_EQ(Environment::expandEnvironmentVariables("~"), "/Users/one");
  // Changing the double's table between calls changes the second result, which shows that no value
  // is kept from the first call.
  process.environmentVariables["USER"] = "two";
  EXPECT_EQ(Environment::expandEnvironmentVariables("~"), "/Users/two");
}

// No override is in place here, so the process's own environment is read.
TEST(EnvironmentTest, DefaultsToTheProcessEnvironment) {
  // The test entry sets USER to "tester".
  EXPECT_EQ(Environment::expandEnvironmentVariables("~/x"), "/Users/tester/x");
}

// The process info bound below a hand-in is the one the expansion reads, whatever is in
// place; bindings nest, and once they end the one in place serves again.
TEST(EnvironmentTest, ReadsTheProcessInfoBoundBelowTheHandInOverTheOneInPlace) {
  doubles::FixedProcessInfo inPlace({27, 0, 0}, {{"USER", "placed"}});
  platform::ScopedOverride<platform::ProcessInfo> scope(inPlace);
  doubles::FixedProcessInfo outer({27, 0, 0}, {{"USER", "outer"}});
  doubles::FixedProcessInfo inner({27, 0, 0}, {{"USER", "inner"}});
  doubles::ManualClock clock;
  {
    // A binding takes a clock and a process info; while it lives, its process info is read even
    // though inPlace is the override.
    const BoundServices::Binding outerBinding(clock, outer);
    EXPECT_EQ(Environment::expandEnvironmentVariables("~"), "/Users/outer");
    {
      // currentValues reads the same binding as the expansion, so the innermost binding's user
      // name shows.
      const BoundServices::Binding innerBinding(clock, inner);
      EXPECT_EQ(Environment::currentValues().userName, "inner");
    }
    // The inner binding has ended, so the outer one serves again.
    EXPECT_EQ(Environment::expandEnvironmentVariables("%USERNAME%"), "outer");
  }
  // With both bindings gone, the override in place is read once more.
  EXPECT_EQ(Environment::expandEnvironmentVariables("~"), "/Users/placed");
}

}  // namespace
}  // namespace qvd
