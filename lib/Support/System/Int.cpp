#include "System/Int.h"

#include <limits>
#include <optional>

#include "Exceptions/Exception.h"
#include "Helpers/Extensions.h"
#include "Helpers/Text.h"

namespace qvd {

namespace {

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
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = text::hexDigitValue(text[i]);
    if (digit < 0 || digit >= radix) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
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
      digits = String::truncateAfterComma(text);
      break;
    case NumberStyles::hexNumber:
      radix = 16;
      digits = String::truncateAfterComma(text);
      // "0x" as the first two characters: after "0x", an ASCII byte or nothing leaves
      // the "x" a character of its own.
      if (digits.compare(0, 2, "0x") == 0) {
        if (digits.size() == 2 || static_cast<unsigned char>(digits[2]) < 0x80) {
          digits.erase(0, 2);
        } else if (String::startsWith(digits, "0x")) {
          digits = String::subString(digits, 2, INT64_MAX);
        }
      }
      break;
    default:
      throw Exception("Int.parse(" + text + ") error: NumberStyle " + name(style) +
                      " not supported");
  }
  if (const auto value = read(digits, radix)) return *value;
  throw Exception("Int.parse(" + text + ") error: " + text + " could not be parsed");
}

}  // namespace qvd
