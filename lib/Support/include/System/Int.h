// Integer parsing under a number style.
#pragma once

#include <cstdint>
#include <string>

#include "System/Globalization/NumberStyles.h"

namespace qvd {

struct Int {
  // Reads `text` in radix 10 (integer, number, float) or 16 (hexNumber) after
  // cutting it at its decimal mark; throws Exception otherwise.
  static std::int64_t parse(const std::string& text, NumberStyles style);
};

}  // namespace qvd
