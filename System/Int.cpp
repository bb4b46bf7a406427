/*
 * Parses signed 64-bit integers in decimal or hexadecimal, chosen by number style. The parse
 * function throws an Exception when the style is unsupported or the text does not parse. It passes
 * the text through String::truncateAfterComma and, for hexadecimal, strips a "0x" prefix; read
 * then checks the sign, the digits and the range.
 */
#include "System/Int.h"

#include <limits>
#include <optional>

#include "Exceptions/Exception.h"
#include "Helpers/Extensions.h"

namespace qvd {

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optional "+" or "-" and one or more digits of the radix, nothing else, within
// the 64-bit signed range.
std::optional<std::int64_t> read(const std::string& text, int radix) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // A negative number's limit is one larger, since -2^63 has no positive counterpart in int64_t.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text[i]);
    // A digit beyond the radix fails, so "a" is rejected in decimal; a sign after the first
    // character is not a digit and fails too.
    if (digit < 0 || digit >= radix) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    // This catches overflow before multiplying, because magnitude*radix+d stays within the limit
    // exactly when magnitude is at most (limit-d)/radix. With magnitude 922337203685477580 in
    // decimal, d=7 passes (quotient 922337203685477580), but d=8 fails (quotient
    // 922337203685477579).
    if (magnitude > (limit - d) / static_cast<std::uint64_t>(radix)) return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(radix) + d;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Two's complement negation in unsigned arithmetic; 2^63 becomes the minimum.
  return static_cast<std::int64_t>(~magnitude + 1);
}

}  // namespace

std::int64_t Int::parse(const std::string& text, NumberStyles style) {
  int radix = 10;
  std::string digits;
  switch (style) {
    case NumberStyles::integer:
    case NumberStyles::number:
    case NumberStyles::float_:
      // All three of these styles share plain decimal parsing.
      digits = String::truncateAfterComma(text);
      break;
    case NumberStyles::hexNumber:
      radix = 16;
      digits = String::truncateAfterComma(text);
      // Only a lowercase "0x" at the very start is stripped; "-0x10" keeps it, and read rejects
      // the "x".
      if (String::startsWith(digits, "0x")) digits = String::subString(digits, 2, INT64_MAX);
      break;
    default:
      throw Exception("Int.parse(" + text + ") error: NumberStyle " + name(style) +
                      " not supported");
  }
  if (const auto value = read(digits, radix)) return *value;
  throw Exception("Int.parse(" + text + ") error: " + text + " could not be parsed");
}

}  // namespace qvd
