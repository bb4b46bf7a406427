/*
 * Whitespace tests, whitespace trimming, case mapping, NFC normalization and UTF-8/UTF-16
 * conversion over UTF-8 byte strings, built on ICU. Each function is independent and keeps no
 * state. Byte offsets are what callers see. Code points are decoded or encoded with ICU's UTF
 * macros.
 */
#include "Registry/TextSupport.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "Helpers/Graphemes.h"

namespace qvd::text {

namespace {

// Line breaks are LF, VT, FF, CR, NEL and the Unicode line and paragraph separators.
bool isNewline(UChar32 c) {
  return c == 0x0a || c == 0x0b || c == 0x0c || c == 0x0d || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Tab, every newline, and characters of the space, line or paragraph separator categories count as
// white space.
bool isWhiteSpaceOrNewline(UChar32 c) {
  if (c == 0x09 || isNewline(c)) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

bool isPatternWhiteSpace(std::int32_t codePoint) {
  // ASCII is answered directly (space and tab through CR); other code points use ICU's White_Space
  // property.
  if (codePoint < 0x80) return codePoint == ' ' || (codePoint >= 0x09 && codePoint <= 0x0d);
  return u_hasBinaryProperty(codePoint, UCHAR_WHITE_SPACE);
}

// Removes each backslash-CRLF break and the white space after it; for example "a\\\r\n  b" becomes
// "ab".
std::string joinContinuationLines(std::string_view text) {
  constexpr std::string_view kBreak = "\\\r\n";
  std::string joined;
  joined.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(kBreak); at != std::string_view::npos;
       at = text.find(kBreak, at + 1)) {
    std::size_t end = at + kBreak.size();
    while (end < text.size()) {
      std::int32_t c = 0;
      const std::size_t length = decodeCodePoint(text, end, c);
      if (!isPatternWhiteSpace(c)) break;
      end += length;
    }
    // A break with no white space after it stays in the text and is copied with the next chunk.
    if (end == at + kBreak.size()) continue;  // no white space after the break
    joined.append(text.substr(copied, at - copied));
    copied = end;
    // The next search starts at `end`, so removed white space is never searched again.
    at = end - 1;
  }
  joined.append(text.substr(copied));
  return joined;
}

std::size_t firstNonWhiteSpace(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    // ASCII bytes take a fast path with the same set as isPatternWhiteSpace; the result is a byte
    // offset, equal to the size when all is white space.
    if (s[begin] < 0x80) {
      const uint8_t b = s[begin];
      if (b != ' ' && !(b >= 0x09 && b <= 0x0d)) break;
      ++begin;
      continue;
    }
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isWhiteSpaceOrNewline(c)) break;
    begin = next;
  }
  return static_cast<std::size_t>(begin);
}

std::string trimWhiteSpaceAndNewlines(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isWhiteSpaceOrNewline(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // Steps back from the end but never before `begin`, so an all-white text gives an empty
    // string.
    U8_PREV(s, begin, previous, c);
    if (!isWhiteSpaceOrNewline(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string upperCased(const std::string& text) {
  std::string result;
  // Root locale mapping avoids language-specific rules; the result can change length, as "ß"
  // becomes "SS".
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(result);
  return result;
}

std::string lowerCased(const std::string& text) {
  std::string result;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
  return result;
}

std::string composed(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // On an ICU failure the input is returned unchanged.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

std::vector<std::int32_t> codePoints(const std::string& text) {
  std::vector<std::int32_t> result;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A malformed sequence becomes U+FFFD rather than a negative value.
    result.push_back(c < 0 ? 0xfffd : c);
  }
  return result;
}

void appendUtf8(std::string& out, std::int32_t codePoint) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, codePoint, error);
  // A surrogate or a value above 0x10FFFF appends a fixed three-byte replacement instead.
  if (error) {
    out += "\xef\xbf\xbd";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::optional<std::string> decodeUtf16LittleEndian(const std::vector<std::uint8_t>& bytes) {
  // An odd byte count cannot hold whole 16-bit units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string result;
  result.reserve(bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> UChar {
    return static_cast<UChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const UChar first = unit(i);
    if (U16_IS_LEAD(first)) {
      // A lead surrogate needs a trail next; bytes 3D D8 00 DE give units D83D and DE00, which
      // combine to U+1F600.
      if (i + 1 >= units || !U16_IS_TRAIL(unit(i + 1))) return std::nullopt;
      appendUtf8(result, U16_GET_SUPPLEMENTARY(first, unit(i + 1)));
      ++i;
    } else if (U16_IS_TRAIL(first)) {
      // A trail surrogate without a lead before it rejects the whole input.
      return std::nullopt;
    } else {
      appendUtf8(result, first);
    }
  }
  return result;
}

}  // namespace qvd::text
