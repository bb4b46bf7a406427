// One value line of a registry script: its name, operation, kind and typed value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Helpers/List.h"

namespace qvd {

// The operation of a key line or a value line. `delete_` stands for the operation
// named delete (a reserved word here).
enum class RegType : std::int64_t {
  none = 0,
  add = 1,
  delete_ = 2,
};
// The operation numbered `number`; no value outside 0 to 2.
std::optional<RegType> makeRegType(std::int64_t number);

// Value kinds with the Win32 registry type codes; the number is the `type` that
// Office's registry database stores for a value.
enum class RegistryValueKind : std::int64_t {
  none = -1,
  unknown = 0,
  string = 1,
  expandString = 2,
  binary = 3,
  dWord = 4,
  multiString = 7,
  qWord = 11,
};
// The kind numbered `number`; no value for a number without a kind.
std::optional<RegistryValueKind> makeRegistryValueKind(std::int64_t number);
// The kind's case name, for example "dWord".
const char* name(RegistryValueKind kind);

// A typed value: a text (string, expandString), an integer (dWord, qWord), bytes
// (binary) or a list of texts (multiString).
using RegValueData = std::variant<std::string, std::int64_t, List<std::uint8_t>, List<std::string>>;

// One value line, read by the constructor. Its fields are plain data, read and
// written by the parser and the applier; a line that fits no shape leaves the
// starting state (no name, no value, type none, kind unknown). Equal only to itself.
class RegValue {
 public:
  static constexpr const char* typeName = "RegValue";

  // Reads one value line; throws the number conversions' errors for dword data out
  // of range and qword data shorter than eight bytes.
  explicit RegValue(std::string_view line);

  std::optional<std::string> name;
  std::optional<RegValueData> value;
  RegType type = RegType::none;
  RegistryValueKind kind = RegistryValueKind::unknown;

  // Every backslash directly before a double quote, with that quote, becomes U+001F.
  static std::string preProcess(const std::string& text);
  // Every U+001F becomes a double quote.
  static std::string postProcess(const std::string& text);
  // The kind of a type tag, compared lower-cased.
  static RegistryValueKind getKind(const std::string& tag);
  // Expands a string value, in six steps that the implementation refers to by number:
  //   1. the text is cut at every percent sign into pieces;
  //   2. a text that starts with "file://" is marked as a file URL;
  //   3. the pieces between two percent signs are scanned in order: a piece whose
  //      "%piece%" the environment expansion changes is a variable (the piece behind it
  //      is then skipped); each distinct variable is kept once, with its value, which
  //      in a file URL without backslashes is percent-encoded (encodeFileUrl);
  //   4. each variable, in the order first found, is replaced by its value at its first
  //      occurrence after the previous replacement;
  //   5. a file URL's slashes are fixed: "file:///" not followed by a drive letter loses
  //      a slash, "file://" followed by one gains a slash;
  //   6. every two consecutive backslashes, left to right, become one.
  // Never throws.
  static std::string expand(const std::string& text);

 private:
  std::optional<RegValueData> getValue(std::string_view text) const;
  // expand() of a text that it may take over, and of a text that it reads in place.
  static std::string expandOwned(std::string text);
  static std::string expandView(std::string_view text);
  // Steps 1 to 4 of expand(): the text with its variables substituted, no text when
  // it has none.
  static std::optional<std::string> substitute(std::string_view text);
  static List<std::uint8_t> toByteArray(const std::string& text);
  static std::string encodeFileUrl(const std::string& value);
};

}  // namespace qvd
