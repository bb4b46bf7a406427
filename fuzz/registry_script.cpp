// Fuzzes the registry script parser: any text is either parsed into key sections
// whose values agree with their kinds, or refused with an error of the exception
// family. Nothing is applied.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "FuzzSupport.h"
#include "Platform/Error.h"
#include "Registry/RegFile.h"

namespace {

using qvd::RegistryValueKind;
using qvd::RegType;
using qvd::RegValue;

// Whether a value line's typed value is what its kind stores.
bool valueFitsKind(const RegValue& value) {
  if (value.type != RegType::add) return !value.value.has_value();
  if (!value.value) {
    return value.kind == RegistryValueKind::unknown ||
           value.kind == RegistryValueKind::expandString ||
           value.kind == RegistryValueKind::multiString;
  }
  switch (value.kind) {
    case RegistryValueKind::string:
    case RegistryValueKind::expandString:
      return std::holds_alternative<std::string>(*value.value);
    case RegistryValueKind::binary:
      return std::holds_alternative<qvd::List<std::uint8_t>>(*value.value);
    case RegistryValueKind::dWord:
    case RegistryValueKind::qWord:
      return std::holds_alternative<std::int64_t>(*value.value);
    case RegistryValueKind::multiString:
      return std::holds_alternative<qvd::List<std::string>>(*value.value);
    case RegistryValueKind::none:
    case RegistryValueKind::unknown:
      return false;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The string-value expansion reads these; fixed values make every run alike.
  setenv("USER", "fuzzer", 1);
  setenv("TMPDIR", "/tmp/", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  try {
    const qvd::RegFile file(script);
    FUZZ_CHECK(file.regKeys().has_value(), "a parsed script has its key sections");
    for (const auto& key : *file.regKeys()) {
      FUZZ_CHECK(key->type == RegType::add || key->type == RegType::delete_, key->name);
      for (const auto& value : key->values) {
        FUZZ_CHECK(valueFitsKind(*value), value->name.value_or("(no name)"));
        FUZZ_CHECK(value->type != RegType::none || !value->name, "a line of no shape has a name");
      }
    }
  } catch (const qvd::platform::Error& error) {
    FUZZ_CHECK(!error.description().empty(), "an error without text");
  }
  return 0;
}
