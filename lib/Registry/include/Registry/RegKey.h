// One key section of a parsed registry script.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Helpers/List.h"
#include "Registry/RegValue.h"

namespace qvd {

// A key line and the value lines after it, up to the next key line. Plain data:
// the parser fills it, the applier rewrites `name` to the path below the hive.
// Equal only to itself.
class RegKey {
 public:
  static constexpr const char* typeName = "RegKey";

  // Reads one key line as split, untrimmed: the text between the brackets, every
  // leading "-" removed; type delete when it started with "-", else add. A line
  // that is not one bracketed text keeps its raw text as name. Never throws.
  explicit RegKey(std::string_view line);

  std::string name;
  RegType type = RegType::add;
  List<std::shared_ptr<RegValue>> values;
};

}  // namespace qvd
