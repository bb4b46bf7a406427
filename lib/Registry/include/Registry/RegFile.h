// A registry script (.reg text) parsed into key sections and applied to Office's
// registry database in one transaction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Helpers/List.h"
#include "Registry/RegKey.h"
#include "Registry/RegistryKey.h"

namespace qvd {

// Built from the script text, processed once and dropped. Keeps no connection:
// process() opens the database, applies every key section in script order inside
// one deferred transaction, commits or rolls back, and closes it again on every
// path. Single-threaded use.
class RegFile {
 public:
  // Parses the script; throws what reading a value line throws, and then no
  // RegFile results.
  explicit RegFile(const std::string& content);

  // The key sections in script order; always present after construction.
  const std::optional<List<std::shared_ptr<RegKey>>>& regKeys() const { return regKeys_; }
  const std::string& path() const { return path_; }

  // Applies the script to ~/Library/Group Containers/UBF8T346G9.Office/
  // MicrosoftRegistrationDB.reg. The first error (of opening, of a key section, of
  // committing) passes on unchanged after the rollback; the database is then
  // exactly as before. Rewrites each applied section's name to its path below the
  // hive, so a second call applies nothing of those sections.
  void process();

 private:
  enum class LineType { none, key, value };

  static List<std::shared_ptr<RegKey>> parse(const std::string& content);
  static LineType getType(std::string_view line);
  // The root key of a hive name, no value for a name that is no hive, an
  // Exception for a hive other than HKEY_CURRENT_USER.
  static RegistryKeyPtr getRootKey(std::string_view hiveName);

  void apply(Database& database);

  std::optional<List<std::shared_ptr<RegKey>>> regKeys_;
  std::string path_;
};

}  // namespace qvd
