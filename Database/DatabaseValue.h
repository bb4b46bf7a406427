// One value bound to a statement or read from a column.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qvd {

// A 64-bit integer, a floating-point number, a UTF-8 text or a byte array. NULL is
// not a value: where a column may be NULL the layer gives an absent optional.
class DatabaseValue {
 public:
  using Blob = std::vector<std::uint8_t>;

  static DatabaseValue integer(std::int64_t value) { return DatabaseValue(value); }
  static DatabaseValue real(double value) { return DatabaseValue(value); }
  static DatabaseValue text(std::string value) { return DatabaseValue(std::move(value)); }
  static DatabaseValue blob(Blob value) { return DatabaseValue(std::move(value)); }

  bool isInteger() const { return std::holds_alternative<std::int64_t>(storage_); }
  bool isReal() const { return std::holds_alternative<double>(storage_); }
  bool isText() const { return std::holds_alternative<std::string>(storage_); }
  bool isBlob() const { return std::holds_alternative<Blob>(storage_); }

  // The value of the matching kind; calling the wrong one throws std::bad_variant_access.
  std::int64_t integerValue() const { return std::get<std::int64_t>(storage_); }
  double realValue() const { return std::get<double>(storage_); }
  const std::string& textValue() const { return std::get<std::string>(storage_); }
  const Blob& blobValue() const { return std::get<Blob>(storage_); }

  friend bool operator==(const DatabaseValue&, const DatabaseValue&) = default;

 private:
  template <class T>
  explicit DatabaseValue(T value) : storage_(std::move(value)) {}

  std::variant<std::int64_t, double, std::string, Blob> storage_;
};

}  // namespace qvd
