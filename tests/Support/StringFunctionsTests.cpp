// The string functions: offsets in characters (grapheme clusters), exact and
// case-insensitive comparison, clamping, splitting and the two misuse lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Helpers/Extensions.h"

namespace qvd {
namespace {

using Texts = std::vector<std::string>;
// The extreme offsets check that clamping never overflows.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Sample characters of several code points or code units.
const std::string eAcute = "\u00e9";              // precomposed
// Two code points, one character. It is canonically equivalent to eAcute, which several cases
// below rely on.
const std::string eCombining = "e\u0301";         // e and a combining acute accent
const std::string flag = "\U0001F1E9\U0001F1EA";  // two regional indicators, one character
// Three emoji joined by zero-width joiners count as one character.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // joined emoji

// Runs `action` and returns what it wrote to standard output.
std::string stdoutOf(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// "\r\n" is one character, but "\n\r" is two. Each ill-formed byte counts alone, so "a\xe2\x82"
// gives 3. The embedded NUL case shows that the count runs over the whole std::string, not up to
// the first zero byte.
TEST(StringCountTest, OneCharacterIsOneExtendedGraphemeCluster) {
  const struct {
    std::string text;
    std::int64_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\n", 2},
      {"\r\n\r\n", 2},
      {"\n\r", 2},
      {eCombining, 1},
      {eAcute + eCombining, 2},
      {flag + flag, 2},
      {family, 1},
      {"\u1100\u1161\u11A8", 1},  // Hangul jamo forming one syllable
      {"\xff\xfe", 2},            // each ill-formed byte is one character
      {"a\xe2\x82", 3},           // a truncated sequence: two kept bytes
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(String::count(c.text), c.count) << c.text;
}

TEST(StringEqualsTest, ComparesUnderEachKind) {
  const auto line = [](const std::string& text, const std::string& value, const char* kind) {
    return "\"" + text + "\".equals(value: " + value + ", comparisonType: " + kind +
           " failed: comparisonType not supported\n";
  };
  const struct {
    std::string text;
    std::optional<std::string> value;
    StringComparison kind;
    bool expected;
    std::string output;
  } cases[] = {
      {"abc", "ABC", StringComparison::ordinal, false, ""},
      {"abc", "ABC", StringComparison::ordinalIgnoreCase, true, ""},
      {"abc", "ABC", StringComparison::currentCulture, true, line("abc", "ABC", "currentCulture")},
      {"abc", "abd", StringComparison::invariantCulture, false,
       line("abc", "abd", "invariantCulture")},
      {"x", "X", StringComparison::currentCultureIgnoreCase, true,
       line("x", "X", "currentCultureIgnoreCase")},
      {"x", "X", StringComparison::invariantCultureIgnoreCase, true,
       line("x", "X", "invariantCultureIgnoreCase")},
      {"", "", StringComparison::ordinal, true, ""},
      {"", "", StringComparison::ordinalIgnoreCase, true, ""},
      {"", "", StringComparison::invariantCulture, true, line("", "", "invariantCulture")},
      // An absent value is unequal before anything is compared or written.
      {"", std::nullopt, StringComparison::ordinal, false, ""},
      {"abc", std::nullopt, StringComparison::currentCulture, false, ""},
      // Different character counts are unequal under every kind, without a line.
      {"ab", "abc", StringComparison::ordinalIgnoreCase, false, ""},
      {"\u00df", "SS", StringComparison::ordinalIgnoreCase, false, ""},
      {"\u00df", "SS", StringComparison::currentCulture, false, ""},
      // Canonical equivalence and case folding.
      {eAcute, eCombining, StringComparison::ordinal, true, ""},
      {"Caf" + eCombining, "Caf" + eAcute, StringComparison::ordinal, true, ""},
      {"\u00c9", eCombining, StringComparison::ordinal, false, ""},
      {"\u00c9", eCombining, StringComparison::ordinalIgnoreCase, true, ""},
      {"\u1E9E", "\u00df", StringComparison::ordinalIgnoreCase, true, ""},  // capital sharp s
      {"\u212A", "K", StringComparison::ordinal, true, ""},                 // Kelvin sign is K
      {"\u03a3", "\u03c2", StringComparison::ordinalIgnoreCase, true, ""},
      {"a\r\n", "a\r\n", StringComparison::ordinal, true, ""},
      // Ill-formed bytes equal only themselves.
      {"a\xff", "a\xff", StringComparison::ordinal, true, ""},
      {"a\xff", "a\xfe", StringComparison::ordinal, false, ""},
      {"a\xff", "a\xfe", StringComparison::ordinalIgnoreCase, false, ""},
      {"A\xff", "a\xff", StringComparison::ordinalIgnoreCase, true, ""},
  };
  for (const auto& c : cases) {
    // Starting at the opposite of the expected value catches a call that never assigns.
    bool result = !c.expected;
    const std::string output = stdoutOf([&] { result = String::equals(c.text, c.value, c.kind); });
    EXPECT_EQ(result, c.expected) << c.text << " / " << c.value.value_or("<absent>") << " / "
                                  << name(c.kind);
    EXPECT_EQ(output, c.output) << c.text << " / " << name(c.kind);
  }
}

// Numbers 0 to 5 give the six kinds, each kind's enum value equal to its number. Every other
// number gives an empty optional.
TEST(StringEqualsTest, KindsAreMadeFromTheirNumbersOnly) {
  for (std::int64_t number = 0; number <= 5; ++number) {
    const auto kind = makeStringComparison(number);
    ASSERT_TRUE(kind.has_value()) << number;
    EXPECT_EQ(static_cast<std::int64_t>(*kind), number);
  }
  EXPECT_FALSE(makeStringComparison(6).has_value());
  EXPECT_FALSE(makeStringComparison(-1).has_value());
  EXPECT_STREQ(name(StringComparison::ordinalIgnoreCase), "ordinalIgnoreCase");
}

// Start and end are inclusive character offsets, clamped to the text. Example: "abcdef", -3, 1
// clamps the start to 0 and gives characters 0 to 1, "ab". A start after the end gives "". The
// case flag + "!" + family, 1, 2 gives the "!" and the whole family, because each of these is one
// character.
TEST(StringSubStringTest, TakesInclusiveOffsetsClamped) {
  const struct {
    std::string text;
    std::int64_t start, end;
    std::string expected;
  } cases[] = {
      {"abcdef", 0, 0, "a"},
      {"abcdef", 2, 4, "cde"},
      {"abcdef", -3, 1, "ab"},
      {"abcdef", 4, 99, "ef"},
      {"abcdef", 3, 2, ""},
      {"abcdef", 6, 9, ""},
      {"abcdef", kMin, kMax, "abcdef"},
      {"abcdef", kMax, kMax, ""},
      {"abcdef", 0, kMin, ""},
      {"", 0, 0, ""},
      {"a\r\n", 1, 1, "\r\n"},
      {"x" + eCombining + "y", 1, 1, eCombining},
      {flag + "!" + family, 1, 2, "!" + family},
      {"a\xff"
       "b",
       1, 1, "\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::subString(c.text, c.start, c.end), c.expected)
        << c.text << " " << c.start << ".." << c.end;
  }
}

// Converts a character offset to a byte position in the text. Negative offsets give 0 without a
// line. Offsets past the character count give the byte size and write a line with the offset.
// Example: flag + "x", 1 gives 8, since each of the two regional indicators takes four UTF-8
// bytes.
TEST(StringIndexTest, GivesThePositionAfterThatManyCharacters) {
  const struct {
    std::string text;
    std::int64_t offset;
    std::size_t expected;
    std::string output;
  } cases[] = {
      {"abc", 0, 0, ""},
      {"abc", 2, 2, ""},
      {"abc", 3, 3, ""},
      {"abc", 4, 3, "String.index(from:Int) error: from = 4\n"},
      {"abc", kMax, 3, "String.index(from:Int) error: from = 9223372036854775807\n"},
      {"abc", -2, 0, ""},  // a negative offset gives the start
      {"", 0, 0, ""},
      {"", 1, 0, "String.index(from:Int) error: from = 1\n"},
      {"a\r\nb", 2, 3, ""},
      {eCombining + "x", 1, 3, ""},
      {flag + "x", 1, 8, ""},
  };
  for (const auto& c : cases) {
    // Starting at 99 catches a call that never assigns.
    std::size_t position = 99;
    EXPECT_EQ(stdoutOf([&] { position = String::index(c.text, c.offset); }), c.output);
    EXPECT_EQ(position, c.expected) << c.text << " " << c.offset;
  }
}

TEST(StringIndexOfTest, FindsTheFirstEqualCharacter) {
  const struct {
    std::string text, character;
    StringComparison kind;
    std::int64_t expected;
  } cases[] = {
      {"ABC", "b", StringComparison::ordinalIgnoreCase, 1},
      {"ABC", "b", StringComparison::ordinal, -1},
      {"abcb", "b", StringComparison::ordinal, 1},
      {"", "b", StringComparison::ordinal, -1},
      {"abc", "", StringComparison::ordinal, -1},
      // Culture kinds search exactly and write nothing.
      {"ABC", "b", StringComparison::currentCultureIgnoreCase, -1},
      {"ABC", "B", StringComparison::invariantCulture, 1},
      // Characters, not code points.
      {"x" + eCombining + "e", "e", StringComparison::ordinal, 2},
      {"x" + eCombining, eAcute, StringComparison::ordinal, 1},
      {"a\r\nb", "\n", StringComparison::ordinal, -1},
      {"a\r\nb", "\r\n", StringComparison::ordinal, 1},
      {family + flag + "b", "b", StringComparison::ordinal, 2},
      {"x\u212A", "K", StringComparison::ordinal, 1},
      // Lower-cased text and character under ordinalIgnoreCase.
      {"x\u00c9COLE", eAcute, StringComparison::ordinalIgnoreCase, 1},
      {"\u0130x", "X", StringComparison::ordinalIgnoreCase, 1},  // İ lowers to i and a mark
      {"\u03a3\u03a3", "\u03c3", StringComparison::ordinalIgnoreCase, 0},
      {"a\xff"
       "b",
       "\xff", StringComparison::ordinal, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stdoutOf([&] {
                EXPECT_EQ(String::indexOf(c.text, c.character, c.kind), c.expected)
                    << c.text << " / " << c.character << " / " << name(c.kind);
              }),
              "");
  }
}

// Repeats of one whole character are removed from one end only. An empty argument, or one of
// several characters such as "aa", removes nothing. "a" + eCombining keeps its end, because its
// last character is e with an accent, not "e". trimStart with eCombining also removes the
// equivalent eAcute.
TEST(StringTrimTest, RemovesOnlyTheGivenCharacterAtOneEnd) {
  EXPECT_EQ(String::trimEnd("a///", "/"), "a");
  EXPECT_EQ(String::trimEnd("///", "/"), "");
  EXPECT_EQ(String::trimEnd("/a/b/", "/"), "/a/b");
  EXPECT_EQ(String::trimEnd("a/ ", "/"), "a/ ");
  EXPECT_EQ(String::trimEnd("", "/"), "");
  EXPECT_EQ(String::trimStart("--a-b-", "-"), "a-b-");
  EXPECT_EQ(String::trimStart(" -a", "-"), " -a");
  EXPECT_EQ(String::trimStart("aaa", ""), "aaa");
  EXPECT_EQ(String::trimStart("aaa", "aa"), "aaa");
  // Whole characters, compared exactly.
  EXPECT_EQ(String::trimEnd("a" + eCombining, "e"), "a" + eCombining);
  EXPECT_EQ(String::trimStart(eAcute + eCombining + "x", eCombining), "x");
  EXPECT_EQ(String::trimEnd("x\r\n\r\n", "\r\n"), "x");
  EXPECT_EQ(String::trimEnd("x\r\n", "\n"), "x\r\n");
  EXPECT_EQ(String::trimEnd("x\xff\xff", "\xff"), "x");
}

// The first point wins over any comma: "1,234.5" gives "1,234". Only without a point does the text
// stop at the first comma, so "12,5" gives "12". In the last case the point and the combining mark
// form one character that is not ".", so the text stays whole.
TEST(StringTruncateAfterCommaTest, CutsAtTheFirstPointElseTheFirstComma) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"1,234.5", "1,234"},
      {"12,5", "12"},
      {".5", ""},
      {"1A", "1A"},
      {"", ""},
      {"1.2.3", "1"},
      {",", ""},
      {"-3,5", "-3"},
      {"1" + eAcute + ".5", "1" + eAcute},
      {".\u0301"
       "5",
       ".\u0301"
       "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(String::truncateAfterComma(c.text), c.expected) << c.text;
}

// Whole first characters are compared. An empty prefix gives false, even on the empty text.
// "\r\nx" does not start with "\r", because CR LF is one character. eCombining + "x" starts with
// eAcute, because the two are canonically equivalent.
TEST(StringStartsWithTest, ComparesTheFirstCharactersExactly) {
  const struct {
    std::string text, prefix;
    bool expected;
  } cases[] = {
      {"abc", "", false},
      {"", "", false},
      {"[key]", "[", true},
      {" [key]", "[", false},
      {"ab", "abc", false},
      {"file://x", "file://", true},
      {"File://x", "file://", false},
      {eCombining + "x", eAcute, true},
      {eAcute + "x", "e", false},
      {"\r\nx", "\r", false},
      {"0x1f", "0x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::startsWith(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;
  }
}

// Each case lists the result without options and the result with empty entries removed. Matches do
// not overlap and are taken left to right, so "aaa" split at "aa" gives "" and "a". Empty text
// gives one empty piece, and none once empties are removed. An empty separator returns the text
// whole, even the empty text with removeEmptyEntries.
TEST(StringSplitTest, CutsAtEveryOccurrenceCodePointByCodePoint) {
  const struct {
    std::string text, separator;
    Texts none, removeEmpty;
  } cases[] = {
      {"a\\b\\c", "\\", {"a", "b", "c"}, {"a", "b", "c"}},
      {"\\a\\", "\\", {"", "a", ""}, {"a"}},
      {"a\\\\b", "\\", {"a", "", "b"}, {"a", "b"}},
      {"", "\\", {""}, {}},
      {"abc", "\\", {"abc"}, {"abc"}},
      {"", "%", {""}, {}},
      {"aaa", "aa", {"", "a"}, {"a"}},
      {"abcab", "ab", {"", "c", ""}, {"c"}},
      {"aabaab", "aab", {"", "", ""}, {}},
      {" , ", ",", {" ", " "}, {" ", " "}},
      {"", "", {""}, {""}},
      {"a,b", "", {"a,b"}, {"a,b"}},
      // Code points, not characters: a line feed splits a CR LF pair, a mark its letter.
      {"a\r\nb", "\n", {"a\r", "b"}, {"a\r", "b"}},
      {"x" + eCombining + "y", "e", {"x", "\u0301y"}, {"x", "\u0301y"}},
      {"a\u2192b\u2192", "\u2192", {"a", "b", ""}, {"a", "b"}},
      {std::string("a\0b", 3), std::string(1, '\0'), {"a", "b"}, {"a", "b"}},
      // A separator of ill-formed bytes matches only those bytes standing alone.
      {"\u20ac\x82", "\x82", {"\u20ac", ""}, {"\u20ac"}},
      // The match inside the euro sign's bytes is passed over; the one overlapping it counts.
      {"\u20ac\xac\xac", "\xac\xac", {"\u20ac", ""}, {"\u20ac"}},
      {"a\xff"
       "b",
       "\xff",
       {"a", "b"},
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::split(c.text, c.separator, StringSplitOptions::none).toArray(), c.none)
        << c.text << " / " << c.separator;
    EXPECT_EQ(String::split(c.text, c.separator, StringSplitOptions::removeEmptyEntries).toArray(),
              c.removeEmpty)
        << c.text << " / " << c.separator;
  }
}

// Each earlier separator is replaced by the last one in turn, and the text is then split at the
// last. Example: "aaaa" with {"aa", "a", "b"}: "aa" becomes "b", giving "bb". "a" then matches
// nowhere. Splitting at "b" gives "", "" and "". An empty list returns the text whole, even ""
// with removeEmptyEntries.
TEST(StringSplitTest, SeveralSeparatorsBecomeTheLastOneInTurn) {
  const struct {
    std::string text;
    Texts separators;
    StringSplitOptions options;
    Texts expected;
  } cases[] = {
      {"a,b", {}, StringSplitOptions::none, {"a,b"}},
      {"", {}, StringSplitOptions::removeEmptyEntries, {""}},
      {"a,b", {","}, StringSplitOptions::none, {"a", "b"}},
      {"a,b;c", {",", ";"}, StringSplitOptions::none, {"a", "b", "c"}},
      {"01,02 03", {",", " "}, StringSplitOptions::none, {"01", "02", "03"}},
      {"01,,02,", {",", " "}, StringSplitOptions::none, {"01", "", "02", ""}},
      {"01,,02,", {",", " "}, StringSplitOptions::removeEmptyEntries, {"01", "02"}},
      // What one replacement inserts is seen by the next.
      {"a;b,c d", {";", ",", " "}, StringSplitOptions::none, {"a", "b", "c", "d"}},
      // An empty last separator: the replacements still run, one piece remains.
      {"a,b", {",", ""}, StringSplitOptions::none, {"ab"}},
      // An empty separator in between matches nowhere.
      {"a,b;c", {",", "", ";"}, StringSplitOptions::none, {"ab", "c"}},
      {"aaaa", {"aa", "a", "b"}, StringSplitOptions::none, {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::split(c.text, List<std::string>(c.separators), c.options).toArray(),
              c.expected)
        << c.text << " / " << c.separators.size();
  }
}

// The start is clamped to the text, and the count is in characters, clamped at the end. A negative
// start begins at 0, so -1, 2 removes "ab". A start at the end, or a negative count, removes
// nothing. kMin with kMax empties the text without overflow. Removing one character at offset 1
// takes the whole accented e.
TEST(StringRemoveTest, RemovesCountCharactersFromStart) {
  const struct {
    std::string text;
    std::int64_t start, count;
    std::string expected;
  } cases[] = {
      {"abcdefg", 2, 3, "abfg"},
      {"abcdefg", 2, 0, "abcdefg"},
      {"abcdefg", 5, 100, "abcde"},
      {"abcdefg", -1, 2, "cdefg"},
      {"abcdefg", 7, 1, "abcdefg"},
      {"abcdefg", 2, 4, "abg"},  // the last character stays when the count stops before it
      {"abcdefg", 2, 5, "ab"},
      {"abcdefg", 0, kMax, ""},
      {"abcdefg", kMin, kMax, ""},
      {"abcdefg", 2, -1, "abcdefg"},  // a negative count removes nothing
      {"", 0, 1, ""},
      {"a" + eCombining + "b", 1, 1, "ab"},
      {"%TEMP%\r\nx", 0, 6, "\r\nx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::remove(c.text, c.start, c.count), c.expected)
        << c.text << " " << c.start << "," << c.count;
  }
}

// A negative offset inserts at the front, and one past the end inserts at the end. In "a\r\nb"
// offset 2 falls before the b, because CR LF is one character.
TEST(StringInsertTest, InsertsAtAClampedOffset) {
  const struct {
    std::string text;
    std::int64_t offset;
    std::string value, expected;
  } cases[] = {
      {"abc", -5, "X", "Xabc"},      {"abc", 0, "X", "Xabc"},
      {"abc", 1, "X", "aXbc"},       {"abc", 3, "X", "abcX"},
      {"abc", kMax, "X", "abcX"},    {"", 2, "X", "X"},
      {"abc", 1, "", "abc"},         {eCombining + "b", 1, "X", eCombining + "Xb"},
      {"a\r\nb", 2, "X", "a\r\nXb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String::insert(c.text, c.offset, c.value), c.expected) << c.text << " " << c.offset;
  }
}

// The list is passed by pointer; a null pointer and an empty list both give "". Two empty entries
// give only the separator.
TEST(StringJoinTest, PutsTheSeparatorBetweenNeighbours) {
  EXPECT_EQ(String::join("\\", nullptr), "");
  const List<std::string> empty;
  EXPECT_EQ(String::join("\\", &empty), "");
  const List<std::string> one{"a"};
  EXPECT_EQ(String::join("\\", &one), "a");
  const List<std::string> three{"a", "b", "c"};
  EXPECT_EQ(String::join("\\", &three), "a\\b\\c");
  const List<std::string> blanks{"", ""};
  EXPECT_EQ(String::join(", ", &blanks), ", ");
}

TEST(CharacterToLowerTest, LowersOnlyUpperCaseCharacters) {
  const struct {
    std::string character, expected;
  } cases[] = {
      {"A", "a"},
      {"a", "a"},
      {"1", "1"},
      {"\u00c9", eAcute},
      {"E\u0301", eCombining},  // several code points: upper-case as a whole
      {"\u01C5", "\u01C5"},     // title case stays
      {"\u0130", "i\u0307"},    // full mapping, one character again
      {"\u03a3", "\u03c3"},
      {"\u2160", "\u2170"},  // Roman numeral one: Uppercase without being a letter
      {"", ""},
      {"\xff", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(Character::toLower(c.character), c.expected) << c.character;
}

TEST(StringFunctionsTest, IllFormedBytesSurviveEveryFunction) {
  const std::string text =
      "k\xc0\xaf"
      "e\xed\xa0\x80y";  // overlong slash, encoded surrogate
  // k, two ill-formed bytes, e, three ill-formed bytes and y: each byte counts as one character,
  // so 1 + 2 + 1 + 3 + 1 = 8.
  EXPECT_EQ(String::count(text), 8);
  EXPECT_EQ(String::subString(text, 0, 99), text);
  // Offset 3 falls after k and the two single-byte characters, so "-" goes before the e.
  EXPECT_EQ(String::insert(text, 3, "-"), "k\xc0\xaf-e\xed\xa0\x80y");
  // Removes the two ill-formed bytes, characters 1 and 2.
  EXPECT_EQ(String::remove(text, 1, 2), "ke\xed\xa0\x80y");
  EXPECT_EQ(String::split(text, "e", StringSplitOptions::none).toArray(),
            (Texts{"k\xc0\xaf", "\xed\xa0\x80y"}));
  EXPECT_EQ(String::trimStart(text, "k"),
            "\xc0\xaf"
            "e\xed\xa0\x80y");
  // y is character 7 by the same count; case folding leaves the ill-formed bytes untouched.
  EXPECT_EQ(String::indexOf(text, "y", StringComparison::ordinalIgnoreCase), 7);
}

}  // namespace
}  // namespace qvd
