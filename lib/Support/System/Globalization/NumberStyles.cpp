/*
 * Converts raw integers to NumberStyles values and gives each value a printable name.
 */
#include "System/Globalization/NumberStyles.h"

namespace qvd {

// A number is accepted only when it equals one of the listed enumerators exactly; any other number
// gives nullopt instead of an unnamed value.
std::optional<NumberStyles> makeNumberStyles(std::int64_t number) {
  switch (static_cast<NumberStyles>(number)) {
    case NumberStyles::none:
    case NumberStyles::allowLeadingWhite:
    case NumberStyles::allowTrailingWhite:
    case NumberStyles::allowLeadingSign:
    case NumberStyles::integer:
    case NumberStyles::allowTrailingSign:
    case NumberStyles::allowParentheses:
    case NumberStyles::allowDecimalPoint:
    case NumberStyles::allowThousands:
    case NumberStyles::number:
    case NumberStyles::allowExponent:
    case NumberStyles::float_:
    case NumberStyles::allowCurrencySymbol:
    case NumberStyles::currency:
    case NumberStyles::anyNumberStyle:
    case NumberStyles::allowHexSpecifier:
    case NumberStyles::hexNumber:
      return static_cast<NumberStyles>(number);
  }
  return std::nullopt;
}

// Each result is a string literal, so the pointer stays valid for the whole program and callers
// never free it.
const char* name(NumberStyles style) {
  switch (style) {
    case NumberStyles::none:
      return "none";
    case NumberStyles::allowLeadingWhite:
      return "allowLeadingWhite";
    case NumberStyles::allowTrailingWhite:
      return "allowTrailingWhite";
    case NumberStyles::allowLeadingSign:
      return "allowLeadingSign";
    case NumberStyles::integer:
      return "integer";
    case NumberStyles::allowTrailingSign:
      return "allowTrailingSign";
    case NumberStyles::allowParentheses:
      return "allowParentheses";
    case NumberStyles::allowDecimalPoint:
      return "allowDecimalPoint";
    case NumberStyles::allowThousands:
      return "allowThousands";
    case NumberStyles::number:
      return "number";
    case NumberStyles::allowExponent:
      return "allowExponent";
    // The enumerator carries an underscore because float is a C++ keyword; its printed name drops
    // it.
    case NumberStyles::float_:
      return "float";
    case NumberStyles::allowCurrencySymbol:
      return "allowCurrencySymbol";
    case NumberStyles::currency:
      return "currency";
    case NumberStyles::anyNumberStyle:
      return "anyNumberStyle";
    case NumberStyles::allowHexSpecifier:
      return "allowHexSpecifier";
    case NumberStyles::hexNumber:
      return "hexNumber";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an unchecked
  // number.
  return "unknown";
}

}  // namespace qvd
