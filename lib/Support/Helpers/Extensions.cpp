/*
 * Implements the String and Character text helpers on UTF-8 strings, where a "character" is what
 * text::CharacterWalk steps over and offsets and counts are in those characters, not bytes.
 * Methods that need a position walk the text once and convert between character indexes and byte
 * offsets as they go. Equality treats canonically equivalent texts as equal, through
 * text::composed or text::caselessKey. Splitting and text::replacingOccurrences both rely on
 * forEachOccurrence, which finds non-overlapping byte matches but rejects a match that cuts
 * through an ill-formed byte's code point.
 */
#include "Helpers/Extensions.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "Helpers/Console.h"
#include "Helpers/Graphemes.h"
#include "Helpers/Text.h"

namespace qvd {

namespace {

// Exact comparison of two whole texts: canonically equivalent texts are equal.
bool exactlyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // An ASCII text is its own canonical composition, so two ASCII texts with different bytes can
  // never be equivalent.
  if (text::isAscii(a) && text::isAscii(b)) return false;
  return text::composed(text::decode(a)) == text::composed(text::decode(b));
}

// Case-insensitive comparison: Unicode case folding without locale, canonical
// equivalence counting.
bool caselesslyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // There is no ASCII shortcut here: folding can make differing ASCII bytes equal, as with "A" and
  // "a".
  return text::caselessKey(text::decode(a)) == text::caselessKey(text::decode(b));
}

// Calls `found` with the byte offset of every occurrence of `separator` in `text`,
// left to right and without overlap, matching code point by code point with no
// regard to character boundaries. An empty separator occurs nowhere. Linear in the
// text's length (Knuth-Morris-Pratt over the bytes).
void forEachOccurrence(std::string_view text, std::string_view separator,
                       const std::function<void(std::size_t)>& found) {
  const std::size_t m = separator.size();
  if (m == 0 || text.size() < m) return;

  // Byte matches of well-formed UTF-8 in UTF-8 are code point matches. A separator
  // holding ill-formed bytes must also begin and end where the text's code points do.
  std::vector<bool> codePointStart;
  // Boundaries come from decode, which turns each ill-formed byte into one lone surrogate unit;
  // index `text.size()` marks the end, where a match may also end.
  if (!text::isWellFormed(separator)) {
    codePointStart.assign(text.size() + 1, false);
    const icu::UnicodeString units = text::decode(text);
    std::size_t byte = 0;
    for (std::int32_t i = 0; i < units.length(); ++i) {
      codePointStart[byte] = true;
      const UChar32 c = units.char32At(i);
      // A kept byte spans one byte and one unit. A code point above U+FFFF spans two units, so the
      // low surrogate is skipped.
      if (U_IS_SURROGATE(c)) {
        byte += 1;  // a kept ill-formed byte
      } else {
        byte += static_cast<std::size_t>(U8_LENGTH(c));
        if (c > 0xFFFF) ++i;
      }
    }
    codePointStart[byte] = true;
  }
  const auto accepted = [&](std::size_t begin) {
    return codePointStart.empty() || (codePointStart[begin] && codePointStart[begin + m]);
  };

  // A one-byte separator needs no failure table: each place the byte occurs is a candidate.
  if (m == 1) {
    for (std::size_t at = text.find(separator[0]); at != std::string_view::npos;
         at = text.find(separator[0], at + 1)) {
      if (accepted(at)) found(at);
    }
    return;
  }

  // Candidates that cut through a code point are passed over rather than taken; only taken ones
  // reach `found`.
  text::ByteSearch(separator).scan(text, 0, [&](std::size_t begin) {
    if (!accepted(begin)) return text::Occurrence::passOver;
    found(begin);
    return text::Occurrence::take;
  });
}

// The offset of the first character of `text` equal to the matcher's, or -1.
std::int64_t firstOffset(std::string_view text, const text::CharacterMatcher& matcher) {
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (matcher.matches(walk.character())) return walk.index();
  }
  return -1;
}

// The byte offset where character `offset` begins (0 <= offset); the text's size
// when the text has `offset` characters or fewer.
std::size_t startOfCharacter(std::string_view text, std::int64_t offset) {
  if (offset == 0) return 0;
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (walk.index() == offset - 1) return walk.end();
  }
  return text.size();
}

}  // namespace

std::optional<StringComparison> makeStringComparison(std::int64_t number) {
  // Only 0 to 5 name a StringComparison; any other number yields no value.
  if (number < 0 || number > 5) return std::nullopt;
  return static_cast<StringComparison>(number);
}

const char* name(StringComparison kind) {
  switch (kind) {
    case StringComparison::currentCulture:
      return "currentCulture";
    case StringComparison::currentCultureIgnoreCase:
      return "currentCultureIgnoreCase";
    case StringComparison::invariantCulture:
      return "invariantCulture";
    case StringComparison::invariantCultureIgnoreCase:
      return "invariantCultureIgnoreCase";
    case StringComparison::ordinal:
      return "ordinal";
    case StringComparison::ordinalIgnoreCase:
      return "ordinalIgnoreCase";
  }
  return "unknown";
}

bool String::equals(const std::string& text, const std::optional<std::string>& value,
                    StringComparison comparisonType) {
  if (!value) return false;
  // Texts whose character counts differ are unequal before any composition or case folding is
  // done.
  if (count(text) != count(*value)) return false;
  switch (comparisonType) {
    case StringComparison::ordinal:
      return exactlyEqual(text, *value);
    case StringComparison::ordinalIgnoreCase:
      return caselesslyEqual(text, *value);
    // Culture-based kinds are logged as unsupported and then compared as ordinalIgnoreCase.
    default:
      console::writeLine("\"" + text + "\".equals(value: " + *value + ", comparisonType: " +
                         name(comparisonType) + " failed: comparisonType not supported");
      return caselesslyEqual(text, *value);
  }
}

std::string String::subString(const std::string& text, std::int64_t start, std::int64_t end) {
  // `end` is an inclusive character index. For "abcd", start 1 and end 2 give "bc"; an end past
  // the last character runs to the text's end.
  const std::int64_t s = std::max<std::int64_t>(start, 0);
  if (end < s) return "";
  std::size_t from = std::string::npos;
  std::size_t to = 0;
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (walk.index() == s) from = walk.start();
    if (from != std::string::npos) to = walk.end();
    if (walk.index() == end) break;
  }
  // A start at or beyond the character count yields the empty text.
  if (from == std::string::npos) return "";
  return text.substr(from, to - from);
}

std::size_t String::index(const std::string& text, std::int64_t offset) {
  // Offsets 0 and below map to byte 0. An offset equal to the character count maps to the text's
  // size without a log line; a larger offset logs and returns the same size.
  if (offset <= 0) return 0;
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (walk.index() == offset - 1) return walk.end();
  }
  console::writeLine("String.index(from:Int) error: from = " + std::to_string(offset));
  return text.size();
}

std::int64_t String::indexOf(const std::string& text, const std::string& character,
                             StringComparison comparisonType) {
  if (comparisonType != StringComparison::ordinalIgnoreCase) {
    return firstOffset(text, text::CharacterMatcher(character));
  }
  // For ordinalIgnoreCase both the text and the sought character are lower-cased. The returned
  // offset is a character index in the lowered text.
  const std::string lowered = text::encode(text::lowered(text::decode(text)));
  return firstOffset(lowered, text::CharacterMatcher(Character::toLower(character)));
}

std::string String::trimStart(const std::string& text, const std::string& character) {
  const text::CharacterMatcher matcher(character);
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (!matcher.matches(walk.character())) return text.substr(walk.start());
  }
  return "";
}

std::string String::trimEnd(const std::string& text, const std::string& character) {
  const text::CharacterMatcher matcher(character);
  std::size_t trailing = std::string::npos;  // where the run of matches at the end begins
  text::CharacterWalk walk(text);
  while (walk.next()) {
    // A non-matching character ends the current trailing run, so only the run reaching the text's
    // end is cut off.
    if (!matcher.matches(walk.character())) {
      trailing = std::string::npos;
    } else if (trailing == std::string::npos) {
      trailing = walk.start();
    }
  }
  return trailing == std::string::npos ? text : text.substr(0, trailing);
}

// Cuts the text before its first "." or, if it has none, before its first ",". For example,
// "1,5.2" gives "1,5", "3,7" gives "3", and a text holding neither mark comes back whole.
std::string String::truncateAfterComma(const std::string& text) {
  // In ASCII text every character is one byte, a CR LF pair being the one exception,
  // and that holds neither mark.
  if (text::isAscii(text)) {
    const std::size_t point = text.find('.');
    return text.substr(0, point != std::string::npos ? point : text.find(','));
  }
  const text::CharacterMatcher point(".");
  const text::CharacterMatcher comma(",");
  std::size_t firstComma = std::string::npos;
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (point.matches(walk.character())) return text.substr(0, walk.start());
    if (firstComma == std::string::npos && comma.matches(walk.character())) {
      firstComma = walk.start();
    }
  }
  return firstComma == std::string::npos ? text : text.substr(0, firstComma);
}

bool String::startsWith(const std::string& text, const std::string& prefix) {
  // An empty prefix never matches, not even the empty text.
  if (prefix.empty()) return false;
  const std::int64_t wanted = count(prefix);
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (walk.index() == wanted - 1) {
      // The text's first `wanted` characters are compared canonically, so the byte lengths of the
      // text's head and of `prefix` may differ.
      return exactlyEqual(std::string_view(text).substr(0, walk.end()), prefix);
    }
  }
  return false;  // fewer characters than the prefix
}

List<std::string> String::split(const std::string& text, const std::string& separator,
                                StringSplitOptions options) {
  List<std::string> result;
  // An empty separator never splits: the result holds the whole text as its one item.
  if (separator.empty()) {
    result.add(text);
    return result;
  }
  // With "a,,b" and ",", the result is "a", "", "b"; removeEmptyEntries drops the empty piece. An
  // empty text gives one empty item, or none when empty entries are removed.
  const bool removeEmpty = options == StringSplitOptions::removeEmptyEntries;
  const std::string_view view(text);
  std::size_t pieceStart = 0;
  const auto addPiece = [&](std::size_t end) {
    if (end == pieceStart && removeEmpty) return;
    result.add(std::string(view.substr(pieceStart, end - pieceStart)));
  };
  forEachOccurrence(view, separator, [&](std::size_t at) {
    addPiece(at);
    pieceStart = at + separator.size();
  });
  addPiece(view.size());
  return result;
}

List<std::string> String::split(const std::string& text, const List<std::string>& separators,
                                StringSplitOptions options) {
  const std::int64_t n = separators.count();
  if (n == 0) {
    List<std::string> result;
    result.add(text);
    return result;
  }
  if (n == 1) return split(text, separators[0], options);
  std::string working = text;
  // Each separator is rewritten into the next one in turn, so all of them end up as the last. For
  // [";", ","], "a;b,c" becomes "a,b,c" and is then split at ",".
  for (std::int64_t k = 0; k + 1 < n; ++k) {
    working = text::replacingOccurrences(working, separators[k], separators[k + 1]);
  }
  return split(working, separators[n - 1], options);
}

std::string String::remove(const std::string& text, std::int64_t start, std::int64_t count) {
  const std::int64_t s = std::max<std::int64_t>(start, 0);
  // A zero or negative count removes nothing.
  if (count <= 0) return text;
  // The tail begins at character s + count, which may lie beyond any text.
  const std::int64_t tail = count > INT64_MAX - s ? INT64_MAX : s + count;
  std::size_t headEnd = std::string::npos;
  text::CharacterWalk walk(text);
  while (walk.next()) {
    if (walk.index() == s) headEnd = walk.start();
    // When the tail's character exists, the head (up to character s) is joined to it. This happens
    // only after headEnd has been set, since s < tail.
    if (walk.index() == tail) {
      return text.substr(0, headEnd) + text.substr(walk.start());
    }
  }
  // If the text ends before the tail, everything from character s on is dropped. If the text ends
  // before s, the text comes back unchanged.
  return headEnd == std::string::npos ? text : text.substr(0, headEnd);
}

std::string String::insert(const std::string& text, std::int64_t offset, const std::string& value) {
  // An offset past the last character appends `value`; a negative one prepends it.
  const std::size_t at = startOfCharacter(text, std::max<std::int64_t>(offset, 0));
  std::string result = text.substr(0, at);
  result += value;
  result.append(text, at, std::string::npos);
  return result;
}

std::string String::join(const std::string& separator, const List<std::string>* values) {
  if (values == nullptr) return "";
  std::string result;
  const std::int64_t n = values->count();
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) result += separator;
    result += (*values)[i];
  }
  return result;
}

std::int64_t String::count(const std::string& text) {
  return text::characterCount(text);
}

std::string Character::toLower(const std::string& character) {
  const icu::UnicodeString utf16 = text::decode(character);
  // An empty or undecodable-to-nothing text comes back as it is.
  if (utf16.isEmpty()) return character;
  bool upperCase = false;
  // A single code point counts as upper case by its Uppercase property. A longer character counts
  // only if upper-casing leaves it unchanged and lower-casing changes it.
  if (utf16.countChar32() == 1) {
    upperCase = u_hasBinaryProperty(utf16.char32At(0), UCHAR_UPPERCASE);
  } else {
    icu::UnicodeString upper = utf16;
    upper.toUpper(icu::Locale::getRoot());
    upperCase = upper == utf16 && text::lowered(utf16) != utf16;
  }
  if (!upperCase) return character;
  return text::encode(text::lowered(utf16));
}

}  // namespace qvd

namespace qvd::text {

std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement) {
  std::string result;
  std::size_t copied = 0;
  qvd::forEachOccurrence(text, target, [&](std::size_t at) {
    result.append(text.substr(copied, at - copied));
    result.append(replacement);
    copied = at + target.size();
  });
  // Every occurrence sets `copied` to at least the target's size, and an empty target never
  // occurs, so zero means nothing was replaced.
  if (copied == 0) return std::string(text);  // no occurrence
  result.append(text.substr(copied));
  return result;
}

}  // namespace qvd::text
