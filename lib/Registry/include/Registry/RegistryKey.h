// A key of the HKEY_CURRENT_USER hive in Office's registry database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Registry/Database.h"
#include "Registry/RegValue.h"

namespace qvd {

class RegistryKey;
using RegistryKeyPtr = std::shared_ptr<const RegistryKey>;

// A snapshot of one key's row: its node id, its parent's node id and the path that
// log lines show. Immutable and shared by reference; it holds no database
// resource. Every operation runs on the open Database passed as its last argument,
// inside the caller's transaction, and reports a failure as an Exception whose
// chain ends in the database's own error; nothing here undoes earlier statements.
class RegistryKey : public std::enable_shared_from_this<RegistryKey> {
 private:
  struct Private {};

 public:
  // A key below the hive's root key.
  static RegistryKeyPtr make(std::int64_t nodeId, std::int64_t parentNodeId, std::string path);
  // The hive's root key: node id -1, parent -1, path `hiveName`.
  static RegistryKeyPtr makeRoot(std::string hiveName);

  RegistryKey(Private, std::int64_t nodeId, std::int64_t parentNodeId, std::string path,
              bool isRootKey);

  std::int64_t nodeId() const { return nodeId_; }
  std::int64_t parentNodeId() const { return parentNodeId_; }
  const std::string& path() const { return path_; }

  // Finds or creates each backslash-separated level of `subkey` below this key and
  // returns the last one (this same key for the empty text). Logs
  // "<path>\<subkey> created".
  RegistryKeyPtr createSubKey(const std::string& subkey, Database& database) const;

  // Stores one value of this key by its kind: string and expandString take any
  // value as text, binary a byte list, dWord and qWord an integer. Logs
  // "<path>\<name> set to <value>".
  void setValue(const std::string& name, const std::optional<RegValueData>& value,
                RegistryValueKind kind, Database& database) const;

  // Deletes the key `subkey` below this key with every key below it and all their
  // values, deepest first. A key that is not there is an error only when
  // `throwOnMissingSubKey` is set. Logs "<path>\<subkey> deleted".
  void deleteSubKeyTree(const std::string& subkey, bool throwOnMissingSubKey,
                        Database& database) const;

  // Deletes one value of this key; a value that is not there is no error.
  void deleteValue(const std::string& name, Database& database) const;

 private:
  void setValueInternal(const std::string& name, DatabaseParameter value, std::int64_t type,
                        Database& database) const;
  void deleteSubKeyTreeInternal(const std::string& subkey, bool throwOnMissingSubKey,
                                Database& database) const;
  static void deleteSubkeyTreeRecursive(std::int64_t nodeId, std::int64_t parentId,
                                        Database& database);
  static void deleteKey(std::int64_t nodeId, std::int64_t parentId, Database& database);

  std::int64_t nodeId_;
  std::int64_t parentNodeId_;
  std::string path_;
  bool isRootKey_;
};

}  // namespace qvd
