/*
 * Reads a byte from hexadecimal text with an optional sign; anything it rejects writes a console
 * line and returns 0.
 */
#include "System/Convert.h"

#include "Helpers/Console.h"
#include "Helpers/Text.h"

namespace qvd {

std::uint8_t Convert::toByte(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool valid = i < text.size();
  unsigned value = 0;
  for (; valid && i < text.size(); ++i) {
    const int digit = text::hexDigitValue(text[i]);
    valid = digit >= 0;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFF) valid = false;
  }
  // A minus sign is accepted only on zero: "-0" gives 0, "-1" fails.
  if (valid && negative && value != 0) valid = false;
  if (!valid) {
    console::writeLine("Convert.toByte(" + text + ") failed");
    return 0;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace qvd
