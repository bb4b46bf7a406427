// Number styles, Int.parse, BitConverter.toInt64 and Convert.toByte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Exceptions/Exception.h"
#include "Helpers/List.h"
#include "System/BitConverter.h"
#include "System/Convert.h"
#include "System/Globalization/NumberStyles.h"
#include "System/Int.h"

namespace qvd {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Returns what the action printed; Convert.toByte reports its failures on standard output, which
// the last test checks.
std::string stdoutOf(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Only these exact values make a style: 3 and 5 are built from single flags yet refused, as are
// 516 (the hex specifier plus a sign), negatives and 1024.
TEST(NumberStylesTest, OnlyTheSeventeenNumbersMakeAStyle) {
  const std::vector<std::pair<std::int64_t, const char*>> styles = {
      {0, "none"},
      {1, "allowLeadingWhite"},
      {2, "allowTrailingWhite"},
      {4, "allowLeadingSign"},
      {7, "integer"},
      {8, "allowTrailingSign"},
      {16, "allowParentheses"},
      {32, "allowDecimalPoint"},
      {64, "allowThousands"},
      {111, "number"},
      {128, "allowExponent"},
      {167, "float"},
      {256, "allowCurrencySymbol"},
      {383, "currency"},
      {511, "anyNumberStyle"},
      {512, "allowHexSpecifier"},
      {515, "hexNumber"},
  };
  for (const auto& [number, styleName] : styles) {
    const auto style = makeNumberStyles(number);
    ASSERT_TRUE(style.has_value()) << number;
    EXPECT_EQ(static_cast<std::int64_t>(*style), number);
    EXPECT_STREQ(name(*style), styleName);
  }
  for (const std::int64_t number : {3, 5, 516, -1, 1024}) {
    EXPECT_FALSE(makeNumberStyles(number).has_value()) << number;
  }
}

// The part after a point or comma is dropped before parsing, so "1A.9" gives 0x1A = 26 and "-3,5"
// gives -3; hex takes an optional lowercase 0x with the sign after it, so "0x-1f" gives -31.
TEST(IntParseTest, ReadsDecimalAndHexadecimalAfterCuttingTheFraction) {
  const struct {
    std::string text;
    NumberStyles style;
    std::int64_t expected;
  } cases[] = {
      {"00000001", NumberStyles::hexNumber, 1},
      {"ff", NumberStyles::hexNumber, 255},
      {"FF", NumberStyles::hexNumber, 255},
      {"0xff", NumberStyles::hexNumber, 255},
      {"0x-1f", NumberStyles::hexNumber, -31},
      {"ffffffff", NumberStyles::hexNumber, 4294967295},
      {"7fffffffffffffff", NumberStyles::hexNumber, kMax},
      {"-8000000000000000", NumberStyles::hexNumber, kMin},
      {"1A.9", NumberStyles::hexNumber, 26},
      {"1,2", NumberStyles::hexNumber, 1},
      {"+7", NumberStyles::integer, 7},
      {"12.9", NumberStyles::integer, 12},
      {"-3,5", NumberStyles::number, -3},
      {"9223372036854775807", NumberStyles::integer, kMax},
      {"-9223372036854775808", NumberStyles::integer, kMin},
      {"-0", NumberStyles::integer, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Int::parse(c.text, c.style), c.expected) << c.text;
}

// Blanks, an uppercase 0X, a sign before 0x and values beyond the 64-bit range all fail; the
// message embeds the text twice, so an empty text leaves two blanks, and the styles currency, none
// and allowHexSpecifier alone are refused by name.
TEST(IntParseTest, RejectsWithTheCallersText) {
  const struct {
    std::string text;
    NumberStyles style;
    std::string message;
  } cases[] = {
      {"", NumberStyles::integer, "Int.parse() error:  could not be parsed"},
      {" 1", NumberStyles::integer, "Int.parse( 1) error:  1 could not be parsed"},
      {"1 ", NumberStyles::integer, "Int.parse(1 ) error: 1  could not be parsed"},
      {"-", NumberStyles::integer, "Int.parse(-) error: - could not be parsed"},
      {"+-1", NumberStyles::integer, "Int.parse(+-1) error: +-1 could not be parsed"},
      {"1e3", NumberStyles::float_, "Int.parse(1e3) error: 1e3 could not be parsed"},
      // Cut at the point, the comma stays and is no digit.
      {"1,234.5", NumberStyles::float_, "Int.parse(1,234.5) error: 1,234.5 could not be parsed"},
      {"ff", NumberStyles::integer, "Int.parse(ff) error: ff could not be parsed"},
      {"\u0661", NumberStyles::integer,  // an Arabic-Indic digit is no digit here
       "Int.parse(\u0661) error: \u0661 could not be parsed"},
      {"9223372036854775808", NumberStyles::integer,
       "Int.parse(9223372036854775808) error: 9223372036854775808 could not be parsed"},
      {"0XFF", NumberStyles::hexNumber, "Int.parse(0XFF) error: 0XFF could not be parsed"},
      {"0x", NumberStyles::hexNumber, "Int.parse(0x) error: 0x could not be parsed"},
      {"-0x1f", NumberStyles::hexNumber, "Int.parse(-0x1f) error: -0x1f could not be parsed"},
      {"0x0x1", NumberStyles::hexNumber, "Int.parse(0x0x1) error: 0x0x1 could not be parsed"},
      {"8000000000000000", NumberStyles::hexNumber,
       "Int.parse(8000000000000000) error: 8000000000000000 could not be parsed"},
      {"ffffffffffffffff", NumberStyles::hexNumber,
       "Int.parse(ffffffffffffffff) error: ffffffffffffffff could not be parsed"},
      {"12", NumberStyles::currency, "Int.parse(12) error: NumberStyle currency not supported"},
      {"12", NumberStyles::none, "Int.parse(12) error: NumberStyle none not supported"},
      {"ff", NumberStyles::allowHexSpecifier,
       "Int.parse(ff) error: NumberStyle allowHexSpecifier not supported"},
  };
  for (const auto& c : cases) {
    try {
      Int::parse(c.text, c.style);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Exception& error) {
      // Comparing typeid checks the exact class, so a subclass of Exception thrown here would fail
      // the test.
      EXPECT_EQ(typeid(error), typeid(Exception)) << c.text;
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.innerError(), nullptr);
    }
  }
}

// Wraps the values in the list type BitConverter reads.
List<std::uint8_t> bytes(std::vector<std::uint8_t> values) {
  return List<std::uint8_t>(values);
}

// The byte at start is the lowest; in the last case the tenth byte 0xAA lies past the eight that
// are read and has no effect, and a top byte of 0x80 sets the sign bit for kMin.
TEST(BitConverterTest, ReadsEightBytesLittleEndian) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::int64_t start, expected;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, -1},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, 0, kMin},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, kMax},
      {{9, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 0x0807060504030201},
      {{1, 2, 0, 0, 0, 0, 0, 0, 0, 0xAA}, 0, 0x0201},
  };
  for (const auto& c : cases) {
    const List<std::uint8_t> list = bytes(c.bytes);
    EXPECT_EQ(BitConverter::toInt64(&list, c.start), c.expected);
  }
}

// A nil or empty list wins over any start, even -3; next comes the room check, which with four
// bytes refuses -1 as ArgumentException but lets -5 pass, and only then is a negative start
// refused as ArgumentOutOfRangeException.
TEST(BitConverterTest, ChecksInOrderAbsenceThenRoomThenSign) {
  const auto message = [](const char* what, std::int64_t start) {
    return std::string(what) + " in call BitConverter.toInt64(value: List[UInt8], startIndex: " +
           std::to_string(start) + ".";
  };
  // `kind` is a default-built exception used only for its typeid, so each call names the exact
  // class it expects.
  const auto expectThrow = [](const List<std::uint8_t>* list, std::int64_t start, auto kind,
                              const std::string& expected) {
    try {
      BitConverter::toInt64(list, start);
      ADD_FAILURE() << "no error at " << start;
    } catch (const Exception& error) {
      EXPECT_EQ(typeid(error), typeid(kind)) << expected;
      EXPECT_EQ(error.message(), expected);
      EXPECT_EQ(error.innerError(), nullptr);
    }
  };
  const List<std::uint8_t> empty;
  const List<std::uint8_t> four = bytes({1, 2, 3, 4});
  const List<std::uint8_t> seven = bytes({1, 2, 3, 4, 5, 6, 7});
  const List<std::uint8_t> eight = bytes({1, 2, 3, 4, 5, 6, 7, 8});
  expectThrow(nullptr, 0, ArgumentNilException(), message("value was nil or empty list", 0));
  expectThrow(&empty, -3, ArgumentNilException(), message("value was nil or empty list", -3));
  expectThrow(&seven, 0, ArgumentException(), message("Invalid startIndex", 0));
  expectThrow(&eight, 1, ArgumentException(), message("Invalid startIndex", 1));
  expectThrow(&four, -1, ArgumentException(), message("Invalid startIndex", -1));
  expectThrow(&four, -5, ArgumentOutOfRangeException(), message("startIndex out of range", -5));
  expectThrow(&eight, -1, ArgumentOutOfRangeException(), message("startIndex out of range", -1));
  // The extreme starts follow the same order: kMin gets past the room check and is refused for its
  // sign, while kMax fails the room check.
  expectThrow(&eight, kMin, ArgumentOutOfRangeException(),
              message("startIndex out of range", kMin));
  expectThrow(&eight, kMax, ArgumentException(), message("Invalid startIndex", kMax));
}

// Failures return 0 and print one line naming the text; "+ff" and "-0" pass, but "-1", blanks, a
// 0x prefix, non-ASCII digits and any value above 255 fail.
TEST(ConvertToByteTest, ReadsOneHexadecimalByteOrWritesALine) {
  const struct {
    std::string text;
    std::uint8_t expected;
    bool fails;
  } cases[] = {
      {"0a", 10, false},   {"0A", 10, false},
      {"ff", 255, false},  {"+ff", 255, false},
      {"-0", 0, false},    {"00000001", 1, false},
      {"100", 0, true},    {"", 0, true},
      {"-1", 0, true},     {"+", 0, true},
      {"-", 0, true},      {" 1", 0, true},
      {"1 ", 0, true},     {"0x1", 0, true},
      {"g", 0, true},      {"fffffffffffffffffff", 0, true},
      {"\u0661", 0, true},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that a failure sets the result to 0 rather than leaving it unchanged.
    std::uint8_t value = 99;
    const std::string output = stdoutOf([&] { value = Convert::toByte(c.text); });
    EXPECT_EQ(value, c.expected) << c.text;
    EXPECT_EQ(output, c.fails ? "Convert.toByte(" + c.text + ") failed\n" : "") << c.text;
  }
}

}  // namespace
}  // namespace qvd
