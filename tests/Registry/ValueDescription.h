// One text for what a value line was read as, so that tests compare readings as
// plain strings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "Helpers/List.h"
#include "Registry/RegValue.h"

namespace qvd {

inline std::string describeBytes(const List<std::uint8_t>& bytes) {
  std::string text = "bytes:";
  for (std::int64_t i = 0; i < bytes.count(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  return text;
}

inline std::string describeTexts(const List<std::string>& texts) {
  std::string text = "texts:[";
  for (std::int64_t i = 0; i < texts.count(); ++i) {
    text += i > 0 ? ",\"" : "\"";
    text += texts[i];
    text += '"';
  }
  return text + "]";
}

// "type|name|kind|value", the value as text:..., int:..., bytes:1,2 or texts:["a","b"].
inline std::string describe(const RegValue& value) {
  static const char* types[] = {"none", "add", "delete"};
  std::string text = std::string(types[static_cast<int>(value.type)]) + "|" +
                     (value.name ? *value.name : "(no name)") + "|" + name(value.kind) + "|";
  if (!value.value) return text + "absent";
  if (const auto* s = std::get_if<std::string>(&*value.value)) return text + "text:" + *s;
  if (const auto* i = std::get_if<std::int64_t>(&*value.value)) {
    return text + "int:" + std::to_string(*i);
  }
  if (const auto* bytes = std::get_if<List<std::uint8_t>>(&*value.value)) {
    return text + describeBytes(*bytes);
  }
  return text + describeTexts(std::get<List<std::string>>(*value.value));
}

}  // namespace qvd
