// Code-point level text helpers of the registry store's parsers (UTF-8 texts).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::text {

// The number of bytes of the newline character (LF, VT, FF, CR, U+0085, U+2028,
// U+2029) that begins at byte `at` of a UTF-8 text, or 0 when none begins there.
// Exact for any bytes: the lead bytes of U+0085, U+2028 and U+2029 never continue a
// sequence, so a match always starts a code point.
inline std::size_t newlineAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  if (b >= 0x0a && b <= 0x0d) return 1;
  if (b == 0xc2) return at + 1 < text.size() && byte(at + 1) == 0x85 ? 2 : 0;
  if (b == 0xe2 && at + 2 < text.size() && byte(at + 1) == 0x80 &&
      (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) {
    return 3;
  }
  return 0;
}

// Whether one of the eight bytes of `word` could begin a newline character: a byte
// from LF to CR, or any byte outside ASCII (the lead bytes of U+0085, U+2028 and
// U+2029 among them).
inline bool mayHoldNewline(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  if ((word & highs) != 0) return true;
  // Bytes below 0x80 between 0x09 and 0x0e, both excluded.
  const std::uint64_t low7 = word & (ones * 0x7f);
  return ((ones * (0x7f + 0x0e) - low7) & ~word & (low7 + ones * (0x7f - 0x09)) & highs) != 0;
}

// Calls `line(view)` for each line of `text`, split at every newline character, each
// one a separator of its own (so CR LF gives an empty line between the two). The
// views point into `text`.
template <class F>
void forEachLine(std::string_view text, F line) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (!mayHoldNewline(word)) {
        i += 8;
        continue;
      }
    }
    const std::size_t length = newlineAt(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    line(text.substr(start, i - start));
    i += length;
    start = i;
  }
  line(text.substr(start));
}

// White space as regular expressions read "\s": the Unicode White_Space property.
bool isPatternWhiteSpace(std::int32_t codePoint);

// `text` with every backslash that directly precedes CR LF and one or more white-space
// characters (as "\s" reads them) removed together with them: the replacement of the
// pattern "\\\r\n\s+" by the empty text, without a regular-expression engine.
std::string joinContinuationLines(std::string_view text);

// The offset of the first character of `text` that is neither white space nor a
// newline character (see trimWhiteSpaceAndNewlines), or the text's size.
std::size_t firstNonWhiteSpace(std::string_view text);

// The text without the white-space and newline characters at either end: tab, LF,
// VT, FF, CR, U+0085 and the Unicode separator categories (Zs, Zl, Zp).
std::string trimWhiteSpaceAndNewlines(const std::string& text);

// Full Unicode case mappings without locale.
std::string upperCased(const std::string& text);
std::string lowerCased(const std::string& text);

// Canonical composition (NFC).
std::string composed(const std::string& text);

// The code points of a UTF-8 text; an ill-formed sequence gives U+FFFD.
std::vector<std::int32_t> codePoints(const std::string& text);
void appendUtf8(std::string& out, std::int32_t codePoint);

// UTF-16 little-endian bytes as UTF-8; absent for an odd number of bytes or an
// unpaired surrogate.
std::optional<std::string> decodeUtf16LittleEndian(const std::vector<std::uint8_t>& bytes);

}  // namespace qvd::text
