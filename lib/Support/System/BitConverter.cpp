#include "System/BitConverter.h"

#include <string>

#include "Exceptions/Exception.h"

namespace qvd {

std::int64_t BitConverter::toInt64(const List<std::uint8_t>* value, std::int64_t startIndex) {
  // The list always reads as its type's name, whatever it holds or whether it is there.
  const std::string call =
      "BitConverter.toInt64(value: List[UInt8], startIndex: " + std::to_string(startIndex) + ".";
  if (value == nullptr || value->count() == 0) {
    throw ArgumentNilException("value was nil or empty list in call " + call);
  }
  if (startIndex >= value->count() - 7) {
    throw ArgumentException("Invalid startIndex in call " + call);
  }
  if (startIndex < 0) {
    throw ArgumentOutOfRangeException("startIndex out of range in call " + call);
  }
  std::uint64_t bits = 0;
  for (std::int64_t i = 7; i >= 0; --i) {
    bits = (bits << 8) | (*value)[startIndex + i];
  }
  return static_cast<std::int64_t>(bits);
}

}  // namespace qvd
