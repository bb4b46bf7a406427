// Literal text replacement, shared by the support library, the registry store and
// the installer.
#pragma once

#include <string>
#include <string_view>

namespace qvd::text {

// `text` with every occurrence of `target` replaced by `replacement`: occurrences are
// exact, case-sensitive matches compared code point by code point, found from left
// to right without overlap, and what is inserted is not searched again. An empty
// target occurs nowhere. Linear in the text's length.
std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement);

}  // namespace qvd::text
