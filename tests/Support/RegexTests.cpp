// Regular expressions: first match with groups, all matches, replace-all, locations
// in characters, and the compile-failure lines.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Helpers/Regex.h"

namespace qvd {
namespace {

using Groups = std::vector<std::pair<std::int64_t, std::string>>;

// The patterns of the registry script reader.
const std::string keyLine = R"(^\s*\[(.*)\]\s*$)";
// A backslash, CR LF, then one or more white-space characters; \s+ also takes further blank lines
// and tabs, so the continuation case below removes "\\\r\n\r\n\t" in one match.
const std::string continuation = R"(\\\r\n\s+)";

// Wraps googletest's internal stdout capture; captures cannot be nested, so each call wraps
// exactly one action. The library writes its failure lines to standard output, so tests compare
// this text.
std::string stdoutOf(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Flattens a match to (location, value) pairs, group 0 first. A group that took no part gives
// MatchGroup::notFound and an empty value. A failed match still gives one pair, {0, ""}, as the
// cases below expect.
Groups groupsOf(const Match& match) {
  Groups result;
  for (const auto& group : match.groups()) result.emplace_back(group->location(), group->value());
  return result;
}

// Whether `output` is exactly one line: `message`, a blank, the engine's error text.
void expectFailureLine(const std::string& output, const std::string& message) {
  // The output must hold the message, a space, at least one character of error text and the
  // newline. Asserting this first keeps the substr and back checks from reading a too-short
  // string.
  ASSERT_GT(output.size(), message.size() + 2) << output;
  EXPECT_EQ(output.substr(0, message.size() + 1), message + " ");
  EXPECT_EQ(output.back(), '\n');
  // The only line feed is the last character, so exactly one line was written.
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

// Example: "(x)(y?)" on "x" gives group 0 "x" at 0, group 1 "x" at 0, and group 2 empty at 1,
// right after the x.
TEST(RegexMatchTest, GivesTheFirstMatchWithItsGroups) {
  const struct {
    std::string pattern, text;
    bool success;
    Groups groups;
  } cases[] = {
      {"b+", "xyz", false, {{0, ""}}},
      {"b+", "abbcb", true, {{1, "bb"}}},
      {"(a)|(b)", "xb", true, {{1, "b"}, {MatchGroup::notFound, ""}, {1, "b"}}},
      {"(x)(y?)", "x", true, {{0, "x"}, {0, "x"}, {1, ""}}},
      {R"re(^"([^"]*)"=(.*)$)re",
       R"("Path"="/Library/x.ppam")",
       true,
       {{0, R"("Path"="/Library/x.ppam")"}, {1, "Path"}, {7, R"("/Library/x.ppam")"}}},
      // No options: case-sensitive, "." stops at a line end, "^" only at the start.
      {"A", "a", false, {{0, ""}}},
      {"a.b", "a\nb", false, {{0, ""}}},
      {"^b", "a\nb", false, {{0, ""}}},
      // Locations count characters; values are exactly what the group matched.
      {R"(\[(.*)\])",
       "\U0001F600\r\n[a\U0001F600]",
       true,
       {{2, "[a\U0001F600]"}, {3, "a\U0001F600"}}},
      {"x", "e\u0301e\u0301x", true, {{2, "x"}}},
      {"\u0301", "ae\u0301", true, {{1, "\u0301"}}},  // inside a character: that character
      {"\n", "a\r\nb", true, {{1, "\n"}}},
  };
  for (const auto& c : cases) {
    const Regex regex(c.pattern);
    const auto match = regex.match(c.text);
    EXPECT_EQ(match->success(), c.success) << c.pattern << " on " << c.text;
    EXPECT_EQ(groupsOf(*match), c.groups) << c.pattern << " on " << c.text;
  }
}

// Each last component takes several code units or code points, yet group 1 always starts at
// character 3: two spaces and the bracket. The trailing " \r\n" is taken by \s*$.
TEST(RegexMatchTest, KeyLinesWithCharactersOfSeveralUnits) {
  for (const std::string last : {"Caf\u00e9", "Cafe\u0301", "\U0001F600", "\u0915\u093F"}) {
    const std::string path = "HKEY_CURRENT_USER\\Software\\" + last;
    const auto match = Regex(keyLine).match("  [" + path + "] \r\n");
    ASSERT_TRUE(match->success()) << path;
    EXPECT_EQ(match->groups()[1]->value(), path);
    EXPECT_EQ(match->groups()[1]->location(), 3);
  }
}

TEST(RegexMatchTest, MatchesAreEqualOnlyToThemselves) {
  const Regex regex("a");
  const auto first = regex.match("a");
  const auto second = regex.match("a");
  // Two calls on the same text give two distinct Match objects, and the shared pointers differ.
  EXPECT_NE(first, second);
  // Lists of match pointers are equal only when they hold the same objects; equal contents are not
  // enough.
  EXPECT_TRUE((List<std::shared_ptr<Match>>{first} == List<std::shared_ptr<Match>>{first}));
  EXPECT_FALSE((List<std::shared_ptr<Match>>{first} == List<std::shared_ptr<Match>>{second}));
}

TEST(RegexMatchesTest, FindsEveryMatchLeftToRight) {
  const struct {
    std::string text, pattern;
    std::vector<Groups> matches;
  } cases[] = {
      {"abc", "z", {}},
      {"a1b22", R"(\d+)", {{{1, "1"}}, {{3, "22"}}}},
      {"abc", "x*", {{{0, ""}}, {{1, ""}}, {{2, ""}}, {{3, ""}}}},
      {"e\u0301x e\u0301x", "(x)", {{{1, "x"}, {1, "x"}}, {{4, "x"}, {4, "x"}}}},
      {"file:///Users/x", "^file:///(?![A-Za-z]:)", {{{0, "file:///"}}}},
      {"file:///C:/x", "^file:///(?![A-Za-z]:)", {}},
      {"file://C:/x", "^file://[A-Za-z]:", {{{0, "file://C:"}}}},
  };
  for (const auto& c : cases) {
    std::vector<Groups> found;
    const std::string output = stdoutOf([&] {
      for (const auto& match : Regex::matches(c.text, c.pattern)) {
        EXPECT_TRUE(match->success());
        found.push_back(groupsOf(*match));
      }
    });
    EXPECT_EQ(found, c.matches) << c.pattern << " on " << c.text;
    // A search that succeeds or finds nothing writes no line.
    EXPECT_EQ(output, "");
  }
}

// "$1" puts group 1 in place of the whole match, and text that does not match stays as it is.
// "[$2]" gives an empty group when the other alternative matched. "\\$1" yields a literal "$1". On
// the empty text "x*" matches once, giving "-". The "\r" case shows that replacement works on code
// points inside a CR LF character. No case writes a line, not even "$1" with pattern "q", because
// nothing matched.
TEST(RegexMatchAndReplaceTest, ReplacesEveryMatchByTheTemplate) {
  const struct {
    std::string text, pattern, replacement, expected;
  } cases[] = {
      {"  [HKEY_CURRENT_USER\\Software\\Microsoft]  ", keyLine, "$1",
       "HKEY_CURRENT_USER\\Software\\Microsoft"},
      {"[ spaced ]", keyLine, "$1", " spaced "},
      {"  [HKEY_CURRENT_USER\\Software", keyLine, "$1", "  [HKEY_CURRENT_USER\\Software"},
      {"[-HKEY_CURRENT_USER\\A]\r\n", keyLine, "$1", "-HKEY_CURRENT_USER\\A"},
      {"\"a\"=hex:01,\\\r\n  02,\\\r\n\r\n\t03\r\n", continuation, "", "\"a\"=hex:01,02,03\r\n"},
      {"a\\\r\nb", continuation, "", "a\\\r\nb"},  // no white space after the line break
      {"a\\\nb", continuation, "", "a\\\nb"},
      {"xyz", "q", "$1", "xyz"},
      {"a-b-c", "-", "", "abc"},
      {"ab", "(a)|(b)", "[$2]", "[][b]"},
      {"ab", "a", "\\$1", "$1b"},
      {"", "x*", "-", "-"},
      {"e\u0301\r\n", "\r", "R", "e\u0301R\n"},  // code points, not characters
      {"k\xff"
       "b",
       "b", "c",
       "k\xff"
       "c"},  // ill-formed bytes kept
  };
  for (const auto& c : cases) {
    std::string result;
    EXPECT_EQ(stdoutOf([&] { result = Regex::matchAndReplace(c.text, c.pattern, c.replacement); }),
              "");
    EXPECT_EQ(result, c.expected) << c.pattern << " on " << c.text;
  }
}

// Each entry point writes its own line when the pattern fails to compile. matchAndReplace then
// gives "", matches gives an empty list, and the constructor writes its line at construction.
TEST(RegexFailureTest, APatternThatDoesNotCompileWritesOneLineAndGivesAnEmptyResult) {
  // The sentinel shows that the failure assigns an empty result rather than leaving the variable
  // alone.
  std::string replaced = "unchanged";
  expectFailureLine(
      stdoutOf([&] { replaced = Regex::matchAndReplace("abc", "a(", "$1"); }),
      "'Regex.matchAndReplace -> String' error: text = abc, pattern = a(, replace = $1");
  EXPECT_EQ(replaced, "");

  // Starting at -1 catches a call that never assigns.
  std::int64_t count = -1;
  expectFailureLine(stdoutOf([&] { count = Regex::matches("abc", "[b").count(); }),
                    "'Regex.matches(abc, [b)");
  EXPECT_EQ(count, 0);

  std::unique_ptr<Regex> regex;
  expectFailureLine(stdoutOf([&] { regex = std::make_unique<Regex>("x{2,1}"); }),
                    "Error initializing Regex with pattern x{2,1}");
  // A Regex whose pattern failed matches nothing, not even the empty text.
  std::shared_ptr<Match> match;
  // The failed Regex already wrote its line when it was built, so match writes nothing here.
  EXPECT_EQ(stdoutOf([&] { match = regex->match(""); }), "");
  EXPECT_FALSE(match->success());
  EXPECT_EQ(groupsOf(*match), (Groups{{0, ""}}));
}

// Here the pattern compiles and matches, but "$2" names no group. The result is then the original
// text, unlike the empty result of a compile failure.
TEST(RegexFailureTest, ATemplateNamingAMissingGroupLeavesTheTextUnchanged) {
  std::string replaced;
  expectFailureLine(stdoutOf([&] { replaced = Regex::matchAndReplace("abc", "(b)", "$2"); }),
                    "'Regex.matchAndReplace -> String' error: text = abc, pattern = (b), "
                    "replace = $2");
  EXPECT_EQ(replaced, "abc");
}

// A text of `size` characters of a and b, then "c!": "(a|b)*c" takes one step of
// its repetition, and one backtracking entry, per character.
std::string longAlternation(std::size_t size) {
  // Every third character from index 1 is 'b'. For size 4 this gives "abaa", and the function
  // returns "abaac!".
  std::string text(size, 'a');
  for (std::size_t i = 1; i < size; i += 3) text[i] = 'b';
  return text + "c!";
}

// 1 << 20 = 1048576 characters plus "c!". The match spans all but the "!". Group 1 holds the last
// repetition, the character at text.size() - 3, just before the 'c'.
TEST(RegexLongTextTest, ALongRepetitionIsMatchedOverAMegabyte) {
  const std::string text = longAlternation(1 << 20);
  const std::string last(1, text[text.size() - 3]);
  const std::string output = stdoutOf([&] {
    const auto match = Regex("(a|b)*c").match(text);
    ASSERT_TRUE(match->success());
    EXPECT_EQ(groupsOf(*match), (Groups{{0, text.substr(0, text.size() - 1)},
                                        {static_cast<std::int64_t>(text.size()) - 3, last}}));

    const auto all = Regex::matches(text, "(a|b)*c");
    ASSERT_EQ(all.count(), 1);
    EXPECT_EQ(all[0]->groups()[0]->value().size(), text.size() - 1);

    // Only the matched part is replaced, so the "!" survives after "<last>".
    EXPECT_EQ(Regex::matchAndReplace(text, "(a|b)*c", "<$1>"), "<" + last + ">!");
  });
  EXPECT_EQ(output, "");
}

// Where the engine still gives up (here: the memory for its backtracking runs out),
// each operation writes its line and gives its fallback, never a silent "no match".
TEST(RegexLongTextTest, AnEngineThatGivesUpWritesTheMisuseLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
  // 4 << 20 characters, four times the passing test, so the backtracking memory exceeds the limit
  // set below.
  const std::string text = longAlternation(4 << 20);
  const Regex regex("(a|b)*c");
  // Through fork the child shares this file, so the parent can read the child's output after it
  // exits.
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // A little more address space than the process has now: enough for copies of
    // the text, not for the tens of megabytes of backtracking it would take.
    long pages = 0;
    // The first field of statm is the total program size in pages. Multiplied by the page size and
    // plus 64u << 20 bytes (64 MiB), this gives the address-space limit.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit bounds{limit, limit};
    // The child's standard output goes to the shared file, so the failure lines land there.
    dup2(fileno(output), STDOUT_FILENO);
    // Exit code 10 marks a limit that could not be set, apart from the check bits 1, 2 and 4,
    // which add up to at most 7.
    if (setrlimit(RLIMIT_AS, &bounds) != 0) _exit(10);
    int failures = 0;
    // Each bit records an operation that did not give its fallback. The fallbacks are no success,
    // zero matches, and the unchanged text.
    if (regex.match(text)->success()) failures |= 1;
    if (Regex::matches(text, "(a|b)*c").count() != 0) failures |= 2;
    if (Regex::matchAndReplace(text, "(a|b)*c", "") != text) failures |= 4;
    // _exit does not flush stdio buffers, so the output must be flushed here.
    std::fflush(stdout);
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to check.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The child's writes moved the shared file offset to the end, so reading must start over from
  // the beginning.
  std::rewind(output);
  std::string written;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) {
    written.append(buffer, n);
  }
  std::fclose(output);
  std::vector<std::string> lines;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // One line per operation, in the order the child called them.
  ASSERT_EQ(lines.size(), 3u);
  // Each line contains the whole 4 MiB text; the error text is expected to start with "U_". The
  // replacement is empty, hence the two spaces after "replace =".
  const std::string prefixes[] = {
      "'Regex.match -> Match' error: text = " + text + ", pattern = (a|b)*c U_",
      "'Regex.matches(" + text + ", (a|b)*c) U_",
      "'Regex.matchAndReplace -> String' error: text = " + text +
          ", pattern = (a|b)*c, replace =  U_"};
  for (std::size_t i = 0; i < 3; ++i) {
    // rfind(prefix, 0) == 0 tests whether the line starts with the prefix. The message shows only
    // the last 60 characters, since each line is megabytes long.
    EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i].substr(lines[i].size() - 60);
  }
#endif
}

}  // namespace
}  // namespace qvd
