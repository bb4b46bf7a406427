// Code-point level text helpers of the registry store's parsers (UTF-8 texts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::text {

// Splits at every newline character, each one a separator of its own: LF, VT, FF,
// CR, U+0085, U+2028 and U+2029 (so CR LF gives an empty line between the two).
// The lines are views into `text`.
std::vector<std::string_view> splitLines(const std::string& text);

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
