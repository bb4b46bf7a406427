// Number styles with .NET's numbering: a plain enumeration, not combinable flags.
#pragma once

#include <cstdint>
#include <optional>

namespace qvd {

enum class NumberStyles : std::int64_t {
  none = 0,
  allowLeadingWhite = 1,
  allowTrailingWhite = 2,
  allowLeadingSign = 4,
  integer = 7,
  allowTrailingSign = 8,
  allowParentheses = 16,
  allowDecimalPoint = 32,
  allowThousands = 64,
  number = 111,
  allowExponent = 128,
  float_ = 167,
  allowCurrencySymbol = 256,
  currency = 383,
  anyNumberStyle = 511,
  allowHexSpecifier = 512,
  hexNumber = 515,
};

// The style numbered `number`; no value for a number that is not one of the seventeen.
std::optional<NumberStyles> makeNumberStyles(std::int64_t number);
// The style's name, for example "hexNumber" or "float".
const char* name(NumberStyles style);

}  // namespace qvd
