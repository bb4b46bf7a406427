// One value bound to a statement or read from a column.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// A value for one "?" marker of a statement, bound without a copy: an integer, a
// floating-point number, or a view of a text or of bytes that the caller keeps
// unchanged until the call that binds it has returned. Made from a DatabaseValue it
// views that value's text or bytes.
class DatabaseParameter {
 public:
  enum class Kind { integer, real, text, blob };

  // Implicit, so that a list of DatabaseValue objects can be passed as parameters.
  DatabaseParameter(const DatabaseValue& value)  // NOLINT(google-explicit-constructor)
      : kind_(kindOf(value)) {
    switch (kind_) {
      case Kind::integer:
        integer_ = value.integerValue();
        break;
      case Kind::real:
        real_ = value.realValue();
        break;
      case Kind::text:
        data_ = value.textValue().data();
        size_ = value.textValue().size();
        break;
      case Kind::blob:
        data_ = value.blobValue().data();
        size_ = value.blobValue().size();
        break;
    }
  }

  static DatabaseParameter integer(std::int64_t value) {
    DatabaseParameter parameter(Kind::integer);
    parameter.integer_ = value;
    return parameter;
  }
  static DatabaseParameter real(double value) {
    DatabaseParameter parameter(Kind::real);
    parameter.real_ = value;
    return parameter;
  }
  static DatabaseParameter text(std::string_view value) {
    DatabaseParameter parameter(Kind::text);
    parameter.data_ = value.data();
    parameter.size_ = value.size();
    return parameter;
  }
  static DatabaseParameter blob(std::span<const std::uint8_t> bytes) {
    DatabaseParameter parameter(Kind::blob);
    parameter.data_ = bytes.data();
    parameter.size_ = bytes.size();
    return parameter;
  }

  Kind kind() const { return kind_; }
  // The value of the matching kind; any other kind gives 0 or an empty view.
  std::int64_t integerValue() const { return kind_ == Kind::integer ? integer_ : 0; }
  double realValue() const { return kind_ == Kind::real ? real_ : 0.0; }
  std::string_view textValue() const {
    return kind_ == Kind::text ? std::string_view(static_cast<const char*>(data_), size_)
                               : std::string_view();
  }
  std::span<const std::uint8_t> blobValue() const {
    return kind_ == Kind::blob
               ? std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data_), size_)
               : std::span<const std::uint8_t>();
  }

 private:
  explicit DatabaseParameter(Kind kind) : kind_(kind) {}

  static Kind kindOf(const DatabaseValue& value) {
    if (value.isInteger()) return Kind::integer;
    if (value.isReal()) return Kind::real;
    if (value.isText()) return Kind::text;
    return Kind::blob;
  }

  Kind kind_;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
  const void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qvd
