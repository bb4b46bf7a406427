#pragma once

#include <cstdint>
#include <string>

namespace qvd {

struct Convert {
  // A hexadecimal text as a byte; a text that does not convert prints one line on
  // standard output and gives 0.
  static std::uint8_t toByte(const std::string& text);
};

}  // namespace qvd
