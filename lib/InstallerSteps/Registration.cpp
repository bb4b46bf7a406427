#include "InstallerSteps/Registration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Exceptions/Exception.h"
#include "Helpers/Graphemes.h"
#include "Helpers/Text.h"
#include "InstallerSteps/Constants.h"
#include "InstallerSteps/Utilities.h"
#include "Registry/RegFile.h"

namespace qvd {
namespace {

// The registration of one add-in: delete its key with everything below it, create it
// again, set AutoLoad and Path. Six lines joined by line feeds, no line feed after
// the last; the comment lines are 130 characters long.
constexpr std::string_view kRegistrationTemplate =
    "; ----- Clean-up "
    "------------------------------------------------------------"
    "-----------------------------------------------------\n"
    "[-HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\qvdMacOS]\n"
    "; ----- PowerPoint Add-in Registration "
    "------------------------------------------------------------"
    "-------------------------------\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\qvdMacOS]\n"
    "\"AutoLoad\"=dword:00000001\n"
    "\"Path\"=\"/Library/Application Support/Microsoft/Office365/User Content.localized/"
    "Add-Ins.localized/Quorvale/Quorvale for presentations/Program/qvdMacOS.ppam\"";

constexpr std::string_view kPlaceholder = "qvdMacOS";

bool isAddInFile(const std::string& name) {
  constexpr std::string_view extension = ".ppam";
  if (name.size() < extension.size()) return false;
  // Only ASCII letters can lower-case to the letters of the extension.
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = name[name.size() - extension.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The name without its last extension; a name whose only "." leads it (".ppam") has
// no extension and stays whole.
std::string deletingPathExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The line breaks of the registry script grammar, UTF-8 encoded, with their names.
const std::vector<std::pair<std::string, std::string>>& scriptLineBreaks() {
  static const std::vector<std::pair<std::string, std::string>> breaks = {
      {"\n", "U+000A"},           {"\v", "U+000B"},       {"\f", "U+000C"},
      {"\r", "U+000D"},           {"\xC2\x85", "U+0085"}, {"\xE2\x80\xA8", "U+2028"},
      {"\xE2\x80\xA9", "U+2029"},
  };
  return breaks;
}

// The file name as it may stand in a one-line message: line breaks and other
// control characters (C0, DEL, C1, U+2028, U+2029) as "<U+XXXX>".
std::string printableName(const std::string& name) {
  std::string text;
  for (std::size_t i = 0; i < name.size();) {
    bool replaced = false;
    for (const auto& [bytes, code] : scriptLineBreaks()) {
      if (name.compare(i, bytes.size(), bytes) == 0) {
        text += "<" + code + ">";
        i += bytes.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const auto byte = static_cast<unsigned char>(name[i]);
    unsigned control = 0x100;  // none
    std::size_t length = 1;
    if (byte < 0x20 || byte == 0x7f) {
      control = byte;
    } else if (byte == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        control = next;
        length = 2;
      }
    }
    if (control == 0x100) {
      std::int32_t codePoint = 0;
      const std::size_t sequence = text::decodeCodePoint(name, i, codePoint);
      if (codePoint >= 0xDC80 && codePoint <= 0xDCFF) {
        // A byte that is no UTF-8 is shown by its value, so the log stays UTF-8.
        static const char* hex = "0123456789ABCDEF";
        text += std::string("<0x") + hex[byte >> 4] + hex[byte & 15] + ">";
        ++i;
        continue;
      }
      text.append(name, i, sequence);
      i += sequence;
      continue;
    }
    static const char* digits = "0123456789ABCDEF";
    text += std::string("<U+00") + digits[control >> 4] + digits[control & 15] + ">";
    i += length;
  }
  return text;
}

// Why an add-in name, put into the registration template, would make the script mean
// something else than one key with AutoLoad and Path: a line break starts a new line
// of the script, a backslash adds key levels (and escapes a quote), and "=-" after
// "@" or a double quote turns the Path line into a value deletion. Empty when the
// name is safe.
std::string structuralFault(const std::string& addInName) {
  // A name that is not UTF-8 would be registered as bytes that Office cannot read
  // back as text, in the key's name and in its Path.
  if (!text::isWellFormed(addInName)) return "a byte sequence that is not UTF-8";
  for (const auto& [bytes, code] : scriptLineBreaks()) {
    if (addInName.find(bytes) != std::string::npos) return "a line break (" + code + ")";
  }
  if (addInName.find('\\') != std::string::npos) return "a backslash";
  if (addInName.find("@=-") != std::string::npos) return "\"@=-\"";
  if (addInName.find("\"=-") != std::string::npos) return "a double quote before \"=-\"";
  return {};
}

// The Path that applying the parsed script would leave under the add-in's key: the
// text of the last line that sets "Path", as the store has read and expanded it. No
// value when no line sets it as text, or the last line deletes it.
std::optional<std::string> storedPath(const RegFile& regFile) {
  std::optional<std::string> path;
  if (!regFile.regKeys()) return path;
  for (const auto& key : *regFile.regKeys()) {
    if (key->type != RegType::add) continue;
    for (const auto& value : key->values) {
      if (value->name != "Path" || value->type == RegType::none) continue;
      const auto* text =
          value->type == RegType::add && value->kind == RegistryValueKind::string && value->value
              ? std::get_if<std::string>(&*value->value)
              : nullptr;
      path = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    }
  }
  return path;
}

}  // namespace

void Registration::registerAddIns(platform::FileManager& fileManager) {
  const auto names = fileManager.contentsOfDirectory(AppConstants::program());
  for (const auto& fileName : names) {
    if (!isAddInFile(fileName)) continue;
    const std::string addInName = deletingPathExtension(fileName);
    if (const auto fault = structuralFault(addInName); !fault.empty()) {
      throw Exception("Registration.registerAddIns() failed: add-in file \"" +
                      AppConstants::program() + "/" + printableName(fileName) + "\" refused: " +
                      fault + " in its name would change the structure of its registry script");
    }
    RegFile regFile(text::replacingOccurrences(kRegistrationTemplate, kPlaceholder, addInName));
    const std::string filePath = AppConstants::program() + "/" + addInName + ".ppam";
    if (const auto stored = storedPath(regFile); stored != filePath) {
      throw Exception("Registration.registerAddIns() failed: add-in file \"" +
                      AppConstants::program() + "/" + printableName(fileName) + "\" refused: " +
                      (stored ? "its registry script would store the Path \"" +
                                    printableName(*stored) + "\" in place of \"" +
                                    printableName(filePath) + "\""
                              : std::string("its registry script would store no Path")));
    }
    regFile.process();
    Utilities::log(addInName + " registered");
  }
}

}  // namespace qvd
