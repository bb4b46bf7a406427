#include "Registry/RegFile.h"

#include <chrono>
#include <cstring>
#include <string_view>

#include "Exceptions/Exception.h"
#include "Helpers/Extensions.h"
#include "Helpers/Text.h"
#include "Platform/FileSystemView.h"
#include "Registry/TextSupport.h"
#include "System/Environment.h"

namespace qvd {

namespace {

constexpr const char* kDatabasePath =
    "~/Library/Group Containers/UBF8T346G9.Office/MicrosoftRegistrationDB.reg";
constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";
// A write that changes nothing: it takes the write lock at the start of the script.
constexpr const char* kLockForWriting = "DELETE FROM HKEY_CURRENT_USER WHERE 0";

// Whether a hive name, upper-cased, is `upper` (which is ASCII upper case). ASCII
// names are compared letter by letter; any other goes through the full mapping, which
// can turn letters outside ASCII into ASCII ones.
bool upperCasedIs(std::string_view name, std::string_view upper) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::upperCased(std::string(name)) == upper;
  }
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (c != upper[i]) return false;
  }
  return true;
}

// Removes from `name` every occurrence of its first `hiveLength` bytes (the hive name)
// followed by a backslash, found from left to right without overlap. Done in place: the
// name only shrinks.
void removeHivePrefixes(std::string& name, std::size_t hiveLength) {
  if (hiveLength >= name.size() || name[hiveLength] != '\\') return;  // no occurrence at all
  // A copy: the pattern is the name's own beginning, which the first removal overwrites.
  const std::string pattern = name.substr(0, hiveLength + 1);
  // Everything from `read` on is still as it was; what is kept goes to `write`.
  std::size_t read = 0;
  std::size_t write = 0;
  while (true) {
    const std::size_t at = name.find(pattern, read);
    const std::size_t stop = at == std::string::npos ? name.size() : at;
    if (write != read) std::memmove(name.data() + write, name.data() + read, stop - read);
    write += stop - read;
    if (at == std::string::npos) break;
    read = at + pattern.size();
  }
  name.resize(write);
}

}  // namespace

RegFile::RegFile(const std::string& content) : regKeys_(parse(content)) {}

List<std::shared_ptr<RegKey>> RegFile::parse(const std::string& content) {
  // Only a backslash directly before CR LF can start a continuation; without one the
  // text is read as it is, without a joined copy.
  const bool continues = content.find("\\\r\n") != std::string::npos;
  const std::string joinedCopy = continues ? text::joinContinuationLines(content) : std::string();
  const std::string& joined = continues ? joinedCopy : content;
  List<std::shared_ptr<RegKey>> keys;
  std::shared_ptr<RegKey> last;
  text::forEachLine(joined, [&](std::string_view line) {
    switch (getType(line)) {
      case LineType::key:
        last = std::make_shared<RegKey>(line);
        keys.add(last);
        break;
      case LineType::value:
        // A value line before the first key line has no key to belong to: ignored.
        if (last) last->values.add(std::make_shared<RegValue>(line));
        break;
      case LineType::none:
        break;
    }
  });
  return keys;
}

RegFile::LineType RegFile::getType(std::string_view line) {
  // The first character of the line without its white space and newlines: "[" for a
  // key line, "@" or a double quote for a value line. Each must be a character of its
  // own; after it an ASCII byte, or nothing, leaves it alone.
  const std::size_t first = text::firstNonWhiteSpace(line);
  if (first == line.size()) return LineType::none;
  const char c = line[first];
  if (c != '[' && c != '@' && c != '"') return LineType::none;
  if (first + 1 < line.size() && static_cast<unsigned char>(line[first + 1]) >= 0x80) {
    const std::string trimmed = text::trimWhiteSpaceAndNewlines(std::string(line.substr(first)));
    if (!String::startsWith(trimmed, std::string(1, c))) return LineType::none;
  }
  return c == '[' ? LineType::key : LineType::value;
}

RegistryKeyPtr RegFile::getRootKey(std::string_view hiveName) {
  if (upperCasedIs(hiveName, kCurrentUser)) return RegistryKey::makeRoot(kCurrentUser);
  if (upperCasedIs(hiveName, "HKEY_CLASSES_ROOT") ||
      upperCasedIs(hiveName, "HKEY_CURRENT_CONFIG") ||
      upperCasedIs(hiveName, "HKEY_LOCAL_MACHINE") || upperCasedIs(hiveName, "HKEY_USERS")) {
    const std::string name(hiveName);
    throw Exception("RegFile.getRootKey(" + name + ") failed: " + name + " is not supported");
  }
  return nullptr;
}

void RegFile::process() {
  const std::string path = Environment::expandEnvironmentVariables(kDatabasePath);
  // Every link is followed inside the macOS view, Office's own link to the real file
  // included, and the engine gets the real file's folder held open: it opens the
  // file and its journal there by name and follows nothing on the host, so the
  // journal lies beside the real file. A path that leads nowhere there cannot be
  // opened.
  platform::HeldEntry file;
  if (platform::holdTarget(path, file) != 0) throw Database::cannotOpenError();
  const std::unique_ptr<Database> database =
      Database::openInFolder(std::move(file.folder), file.name);
  try {
    database->setBusyTimeout(std::chrono::seconds(30));
    database->runTransaction(TransactionKind::deferred, [&] {
      // Another writer (Office) is waited for here, before the script has read; once
      // it has, the engine could only fail its first write at once.
      if (regKeys_ && regKeys_->count() > 0) database->lockForWriting(kLockForWriting);
      apply(*database);
    });
  } catch (...) {
    database->close();
    throw;
  }
  database->close();
}

void RegFile::apply(Database& database) {
  if (!regKeys_) return;
  for (const std::shared_ptr<RegKey>& key : *regKeys_) {
    // The first component: the name up to its first backslash.
    const std::string_view hive = std::string_view(key->name).substr(0, key->name.find('\\'));
    const RegistryKeyPtr root = getRootKey(hive);
    if (!root) continue;
    removeHivePrefixes(key->name, hive.size());
    switch (key->type) {
      case RegType::add: {
        const RegistryKeyPtr subKey = root->createSubKey(key->name, database);
        static const std::string noName;
        for (const std::shared_ptr<RegValue>& value : key->values) {
          const std::string& name = value->name ? *value->name : noName;
          if (value->type == RegType::add) {
            subKey->setValue(name, value->value, value->kind, database);
          } else if (value->type == RegType::delete_) {
            subKey->deleteValue(name, database);
          }
        }
        break;
      }
      case RegType::delete_:
        root->deleteSubKeyTree(key->name, false, database);
        break;
      case RegType::none:
        break;
    }
  }
}

}  // namespace qvd
