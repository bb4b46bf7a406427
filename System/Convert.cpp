/*
 * Parses one byte from hexadecimal text with an optional sign; on failure it writes a line to the
 * console and gives 0 rather than throwing.
 */
#include "System/Convert.h"

#include "Helpers/Console.h"

namespace qvd {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint8_t Convert::toByte(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // An empty text or a bare sign is invalid. The range is checked after each digit: "1FF" passes
  // 0x1 and 0x1F, then reaches 511 and fails.
  bool valid = i < text.size();
  unsigned value = 0;
  for (; valid && i < text.size(); ++i) {
    const int digit = hexDigit(text[i]);
    valid = digit >= 0;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFF) valid = false;
  }
  // A minus sign is accepted only before zero, so "-0" gives 0 and "-1" fails.
  if (valid && negative && value != 0) valid = false;
  if (!valid) {
    console::writeLine("Convert.toByte(" + text + ") failed");
    return 0;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace qvd
