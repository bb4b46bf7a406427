// Short type names for the text forms of the collections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvd {

// TypeName<T>::value is T's short name: "UInt8", "Int64", "String", or, for a class
// of the system held by shared pointer, the class's own `typeName`.
template <class T>
struct TypeName {
  static constexpr const char* value = T::typeName;
};
template <>
struct TypeName<std::uint8_t> {
  static constexpr const char* value = "UInt8";
};
template <>
struct TypeName<std::int64_t> {
  static constexpr const char* value = "Int64";
};
template <>
struct TypeName<std::string> {
  static constexpr const char* value = "String";
};
template <class T>
struct TypeName<std::shared_ptr<T>> {
  static constexpr const char* value = TypeName<T>::value;
};

}  // namespace qvd
