#pragma once

#include <cstdint>

#include "Helpers/List.h"

namespace qvd {

struct BitConverter {
  // Eight bytes from `startIndex`, little-endian, as a two's-complement integer.
  static std::int64_t toInt64(const List<std::uint8_t>* value, std::int64_t startIndex);
};

}  // namespace qvd
