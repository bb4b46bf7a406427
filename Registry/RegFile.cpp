#include "Registry/RegFile.h"

#include <chrono>
#include <string_view>

#include "Exceptions/Exception.h"
#include "Helpers/Extensions.h"
#include "Helpers/Regex.h"
#include "Helpers/Text.h"
#include "Platform/FileSystemView.h"
#include "Registry/TextSupport.h"
#include "System/Environment.h"

namespace qvd {

namespace {

constexpr const char* kDatabasePath =
    "~/Library/Group Containers/UBF8T346G9.Office/MicrosoftRegistrationDB.reg";
constexpr const char* kContinuationPattern = "\\\\\\r\\n\\s+";
constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";
// A write that changes nothing: it takes the write lock at the start of the script.
constexpr const char* kLockForWriting = "DELETE FROM HKEY_CURRENT_USER WHERE 0";

}  // namespace

RegFile::RegFile(const std::string& content) : regKeys_(parse(content)) {}

List<std::shared_ptr<RegKey>> RegFile::parse(const std::string& content) {
  // Only a backslash directly before CR LF can start a continuation; without one the
  // text is read as it is, without a joined copy.
  const bool continues = content.find("\\\r\n") != std::string::npos;
  const std::string joinedCopy =
      continues ? Regex::matchAndReplace(content, kContinuationPattern, "") : std::string();
  const std::string& joined = continues ? joinedCopy : content;
  List<std::shared_ptr<RegKey>> keys;
  for (const std::string_view line : text::splitLines(joined)) {
    const std::string text(line);
    switch (getType(text)) {
      case LineType::key:
        keys.add(std::make_shared<RegKey>(text));
        break;
      case LineType::value:
        // A value line before the first key line has no key to belong to: ignored.
        if (keys.count() > 0) keys.last()->values.add(std::make_shared<RegValue>(text));
        break;
      case LineType::none:
        break;
    }
  }
  return keys;
}

RegFile::LineType RegFile::getType(const std::string& line) {
  const std::string trimmed = text::trimWhiteSpaceAndNewlines(line);
  if (String::startsWith(trimmed, "[")) return LineType::key;
  if (String::startsWith(trimmed, "@") || String::startsWith(trimmed, "\"")) {
    return LineType::value;
  }
  return LineType::none;
}

RegistryKeyPtr RegFile::getRootKey(const std::string& hiveName) {
  const std::string upper = text::upperCased(hiveName);
  if (upper == kCurrentUser) return RegistryKey::makeRoot(kCurrentUser);
  if (upper == "HKEY_CLASSES_ROOT" || upper == "HKEY_CURRENT_CONFIG" ||
      upper == "HKEY_LOCAL_MACHINE" || upper == "HKEY_USERS") {
    throw Exception("RegFile.getRootKey(" + hiveName + ") failed: " + hiveName +
                    " is not supported");
  }
  return nullptr;
}

void RegFile::process() {
  const std::string path = Environment::expandEnvironmentVariables(kDatabasePath);
  // The engine gets the host path with every link resolved inside the macOS view,
  // Office's own link to the real file included: it follows nothing on the host, and
  // its journal lies beside the real file. A path that leads nowhere there cannot be
  // opened.
  const platform::HostPath host = platform::resolveInRoot(path);
  if (host.error != 0) throw Database::cannotOpenError();
  const std::unique_ptr<Database> database = Database::open(host.path);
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
    const std::string hive = String::split(key->name, "\\", StringSplitOptions::none)[0];
    const RegistryKeyPtr root = getRootKey(hive);
    if (!root) continue;
    key->name = text::replacingOccurrences(key->name, hive + "\\", "");
    switch (key->type) {
      case RegType::add: {
        const RegistryKeyPtr subKey = root->createSubKey(key->name, database);
        for (const std::shared_ptr<RegValue>& value : key->values) {
          if (value->type == RegType::add) {
            subKey->setValue(value->name.value_or(""), value->value, value->kind, database);
          } else if (value->type == RegType::delete_) {
            subKey->deleteValue(value->name.value_or(""), database);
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
