// String and character functions in the manner of .NET's string class.
//
// Texts are UTF-8. A character is one extended grapheme cluster (UAX #29): every
// offset, count and length below counts characters. A character value is a text
// holding one character. Comparisons count canonically equivalent texts as equal;
// case-insensitive comparison uses Unicode case folding without locale. Every call
// finds its text's character boundaries once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Helpers/List.h"

namespace qvd {

enum class StringComparison : int {
  currentCulture = 0,
  currentCultureIgnoreCase = 1,
  invariantCulture = 2,
  invariantCultureIgnoreCase = 3,
  ordinal = 4,
  ordinalIgnoreCase = 5,
};
// The kind numbered `number`; no value outside 0 to 5.
std::optional<StringComparison> makeStringComparison(std::int64_t number);
const char* name(StringComparison kind);

enum class StringSplitOptions : int {
  none = 0,
  removeEmptyEntries = 1,
};

struct String {
  static bool equals(const std::string& text, const std::optional<std::string>& value,
                     StringComparison comparisonType);
  // Characters from `start` to `end`, both inclusive, clamped.
  static std::string subString(const std::string& text, std::int64_t start, std::int64_t end);
  // The byte position after `offset` characters; past the count: the end, after one
  // line on standard output. A negative offset gives the start.
  static std::size_t index(const std::string& text, std::int64_t offset);
  static std::int64_t indexOf(const std::string& text, const std::string& character,
                              StringComparison comparisonType);
  static std::string trimStart(const std::string& text, const std::string& character);
  static std::string trimEnd(const std::string& text, const std::string& character);
  static std::string truncateAfterComma(const std::string& text);
  static bool startsWith(const std::string& text, const std::string& prefix);
  static List<std::string> split(const std::string& text, const std::string& separator,
                                 StringSplitOptions options);
  static List<std::string> split(const std::string& text, const List<std::string>& separators,
                                 StringSplitOptions options);
  // A negative count removes nothing.
  static std::string remove(const std::string& text, std::int64_t start, std::int64_t count);
  static std::string insert(const std::string& text, std::int64_t offset, const std::string& value);
  static std::string join(const std::string& separator, const List<std::string>* values);
  // The number of characters of a text.
  static std::int64_t count(const std::string& text);
};

struct Character {
  // An upper-case character's full lower-case mapping; any other character unchanged.
  static std::string toLower(const std::string& character);
};

}  // namespace qvd
