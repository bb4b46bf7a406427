// The baseline's parser: the registry script read byte by byte, as directly as the
// store's rules allow (no regular expressions, no UTF-16, no grapheme walks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvd::bench {

// One value as the database receives it.
struct Value {
  std::string name;
  int type = 0;  // the registry type code; 0 for a value deletion
  std::string text;
  std::int64_t integer = 0;
  std::vector<std::uint8_t> bytes;
};

// One section of the script: a key to create, or with `remove` to delete.
struct Section {
  bool remove = false;
  std::string path;  // below the hive
  std::vector<Value> values;
};

// The sections of the script below HKEY_CURRENT_USER, their values as the database
// receives them. Throws for a value of a kind the store does not take.
std::vector<Section> parseStraight(const std::string& script);

}  // namespace qvd::bench
