/*
 * Keeps registry keys and values as rows of two tables through a Database: HKEY_CURRENT_USER holds
 * the key rows (node_id, parent_id, name, write_time), and HKEY_CURRENT_USER_values holds the
 * values (node_id, name, type, value). A RegistryKey is a const handle holding a node id, its
 * parent's id and a path. The root holds -1 for both ids and has no row of its own, so top-level
 * keys are rows whose parent_id is -1. createSubKey walks a backslash path, reusing each existing
 * component and inserting each missing one with a write time. setValue checks the kind against the
 * data and upserts a value row. deleteSubKeyTree finds the target key and deletes its whole
 * subtree from the leaves up. Database errors (platform::Error) are wrapped in an Exception that
 * names the failing call.
 */
#include "Registry/RegistryKey.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Exceptions/Exception.h"
#include "Helpers/Extensions.h"
#include "Platform/Clock.h"
#include "Utilities.h"

namespace qvd {

namespace {

// Takes the component name first and the parent's node id second. The query for the first
// component of a deletion path asks the same thing with the two parameters in the other order.
constexpr const char* kKeyLookup =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE name=? AND parent_id=?";
constexpr const char* kKeyInsert =
    "  INSERT INTO HKEY_CURRENT_USER (parent_id, name, write_time)\n"
    "  VALUES (?, ?, ?)";
// Selecting from the key table makes the insert produce no row when the key's own row is gone,
// which setValueInternal detects through rowsAffected. An existing (node_id, name) pair only has
// its type and value replaced.
constexpr const char* kValueUpsert =
    "  INSERT INTO HKEY_CURRENT_USER_values (node_id, name, type, value)\n"
    "  SELECT ?, ?, ?, ?\n"
    "  FROM HKEY_CURRENT_USER\n"
    "  WHERE node_id=?\n"
    "  ON CONFLICT(node_id, name) DO UPDATE SET\n"
    "    type=excluded.type,\n"
    "    value=excluded.value";
constexpr const char* kValueDelete =
    "  DELETE FROM HKEY_CURRENT_USER_values\n"
    "  WHERE node_id=? AND name=?";
constexpr const char* kExistenceCheck =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE node_id=?";
constexpr const char* kFirstComponentLookup =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE parent_id=? AND name=?";
constexpr const char* kChildren =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE parent_id=?";
constexpr const char* kValueRowsDelete =
    "  DELETE FROM HKEY_CURRENT_USER_values\n"
    "  WHERE node_id=?";
constexpr const char* kKeyRowDelete =
    "  DELETE FROM HKEY_CURRENT_USER\n"
    "  WHERE node_id=?";

// Levels of a deletion's error chain kept below its top. The chain text shows 30
// levels, so deeper wrappers would never be seen; not building them keeps a failure
// deep in a tree from building (and later freeing, recursively) one object per level.
constexpr std::size_t kKeptChainLevels = 64;

// A lookup counts as found only when it gives an integer.
bool isInteger(const std::optional<DatabaseValue>& value) {
  return value && value->isInteger();
}

std::string decimal(std::int64_t number) {
  return std::to_string(number);
}

// The text form of a value in stored texts, messages and log lines.
std::string textForm(const std::optional<RegValueData>& value) {
  // An empty optional is shown as "(no value)" instead of failing.
  if (!value) return "(no value)";
  return std::visit(
      [](const auto& data) -> std::string {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return data;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return decimal(data);
        } else {
          // Any other alternative, such as a byte list, is shown through its description().
          return data.description();
        }
      },
      *value);
}

// The log form of a stored value: a text itself, an integer in decimal, a blob as
// x'<lower-case hex>'.
std::string logForm(const DatabaseValue& value) {
  // A blob holding the bytes 0x01 and 0xAB is shown as x'01ab'.
  if (value.isText()) return value.textValue();
  if (value.isInteger()) return decimal(value.integerValue());
  std::string text = "x'";
  char digits[3];
  for (const std::uint8_t byte : value.blobValue()) {
    // Two lower-case hex digits and the terminator.
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text + "'";
}

// The current wall-clock time as a FILETIME (100-nanosecond intervals since
// 1601-01-01 00:00:00 UTC), least significant byte first. A clock outside the
// range of a FILETIME throws.
DatabaseValue::Blob writeTime(const std::string& component, const std::string& subkey) {
  // now() is taken as seconds since 1970. Adding 11644473600 seconds, the span from 1601 to 1970,
  // and multiplying by 10^7 gives 100-nanosecond ticks, so a reading of 0 becomes
  // 116444736000000000.
  const double t = platform::Clock::shared().now();
  const double x = (t + 11644473600.0) * 10000000.0;
  const std::string failure = "Making the write time for " + component +
                              " in RegistryKey.createSubKey(" + subkey + ") failed";
  // The negated comparison also rejects NaN, for which every comparison is false.
  if (!(x >= 0.0)) {
    throw Exception(failure + ": the clock reads a time before 1601-01-01 00:00:00 UTC");
  }
  // 2^64: a value at or above it cannot be converted to uint64_t.
  if (x >= 18446744073709551616.0) {
    throw Exception(failure + ": the clock reads a time beyond the range of a write time");
  }
  const auto stamp = static_cast<std::uint64_t>(x);
  DatabaseValue::Blob bytes(8);
  // Byte i holds bits 8i to 8i+7, so the least significant byte comes first.
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return bytes;
}

}  // namespace

RegistryKey::RegistryKey(Private, std::int64_t nodeId, std::int64_t parentNodeId, std::string path,
                         bool isRootKey)
    : nodeId_(nodeId), parentNodeId_(parentNodeId), path_(std::move(path)), isRootKey_(isRootKey) {}

// The Private tag lets only these factories construct keys.
RegistryKeyPtr RegistryKey::make(std::int64_t nodeId, std::int64_t parentNodeId, std::string path) {
  return std::make_shared<const RegistryKey>(Private{}, nodeId, parentNodeId, std::move(path),
                                             false);
}

// The root stores its hive name as its path, and -1 as both node and parent id.
RegistryKeyPtr RegistryKey::makeRoot(std::string hiveName) {
  return std::make_shared<const RegistryKey>(Private{}, -1, -1, std::move(hiveName), true);
}

// ---- Creating keys and setting values

RegistryKeyPtr RegistryKey::createSubKey(const std::string& subkey, Database& database) const {
  // An empty subkey gives back this key itself, even when it is the root.
  if (subkey.empty()) return shared_from_this();
  const List<std::string> components = String::split(subkey, "\\", StringSplitOptions::none);
  // Every level is made with this full path, but only the last level is returned.
  const std::string path = path_ + "\\" + subkey;
  std::int64_t parent = nodeId_;
  RegistryKeyPtr key;
  for (const std::string& component : components) {
    std::optional<DatabaseValue> found;
    try {
      found = database.executeScalar(
          kKeyLookup, {DatabaseValue::text(component), DatabaseValue::integer(parent)});
    } catch (const platform::Error& error) {
      throw Exception("RegistryKey.createSubkey() failed",
                      Exception("Getting node_id for " + component +
                                    " in RegistryKey.createSubKey(" + subkey + ") failed",
                                error.share())
                          .share());
    }
    std::int64_t level;
    // An existing component row is reused; otherwise a row is inserted under the current parent,
    // and its new row id becomes the node id of the next level.
    if (isInteger(found)) {
      level = found->integerValue();
    } else {
      try {
        DatabaseValue::Blob stamp = writeTime(component, subkey);
        database.executeNonQuery(kKeyInsert,
                                 {DatabaseValue::integer(parent), DatabaseValue::text(component),
                                  DatabaseValue::blob(std::move(stamp))});
        level = database.lastInsertedRowId();
      } catch (const Exception& error) {
        throw Exception("RegistryKey.createSubkey() failed", error.share());
      } catch (const platform::Error& error) {
        throw Exception(
            "RegistryKey.createSubkey() failed",
            Exception("Inserting node for " + component + " in RegistryKey.createSubkey() failed",
                      error.share())
                .share());
      }
    }
    key = make(level, parent, path);
    parent = level;
  }
  Utilities::log(path + " created");
  return key;
}

void RegistryKey::setValue(const std::string& name, const std::optional<RegValueData>& value,
                           RegistryValueKind kind, Database& database) const {
  const std::string v = name + ", " + textForm(value) + ", " + qvd::name(kind);
  // The root has no row (node id -1), so values cannot be set on it.
  if (isRootKey_) throw Exception("RegistryKey.setValue(" + v + ") failed for root key");
  try {
    const std::string refused = "Error in RegistryKey.setValue(" + v + "), ";
    // A value line whose type tag is unknown or whose data did not decode has no value.
    if (!value) throw ArgumentException(refused + "value is missing");
    switch (kind) {
      case RegistryValueKind::string:
      case RegistryValueKind::expandString:
        // Both string kinds are stored as text, with the kind's number as the type.
        setValueInternal(name, DatabaseValue::text(textForm(value)),
                         static_cast<std::int64_t>(kind), database);
        break;
      case RegistryValueKind::binary: {
        // Data whose alternative does not fit the kind is refused, for example text given for
        // binary.
        const auto* bytes = std::get_if<List<std::uint8_t>>(&*value);
        if (bytes == nullptr) throw ArgumentException(refused + "value must be List<UInt8>");
        setValueInternal(name, DatabaseValue::blob(bytes->toArray()), 3, database);
        break;
      }
      case RegistryValueKind::dWord:
      case RegistryValueKind::qWord: {
        const auto* integer = std::get_if<std::int64_t>(&*value);
        if (integer == nullptr) throw ArgumentException(refused + "value must be Int or Int64");
        setValueInternal(name, DatabaseValue::integer(*integer), static_cast<std::int64_t>(kind),
                         database);
        break;
      }
      case RegistryValueKind::multiString:
      case RegistryValueKind::none:
      case RegistryValueKind::unknown:
        // multiString is refused here, even though RegValue decodes such data into a list.
        throw ArgumentException(refused + "valueKind not supported");
    }
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.setValue(" + v + ") failed", error.share());
  }
}

void RegistryKey::setValueInternal(const std::string& name, const DatabaseValue& value,
                                   std::int64_t type, Database& database) const {
  try {
    database.executeNonQuery(
        kValueUpsert, {DatabaseValue::integer(nodeId_), DatabaseValue::text(name),
                       DatabaseValue::integer(type), value, DatabaseValue::integer(nodeId_)});
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.setValue(" + name + ") failed", error.share());
  }
  // No row affected means that the key's row no longer exists; see the SELECT in kValueUpsert.
  if (database.rowsAffected() == 0) {
    throw Exception("RegistryKey.setValue(" + name + ") failed, " + decimal(nodeId_) +
                    " does not exist");
  }
  Utilities::log(path_ + "\\" + name + " set to " + logForm(value));
}

// Nothing checks the row count here, so deleting a value that does not exist passes quietly.
void RegistryKey::deleteValue(const std::string& name, Database& database) const {
  try {
    database.executeNonQuery(kValueDelete,
                             {DatabaseValue::integer(nodeId_), DatabaseValue::text(name)});
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.deleteValue(" + name + ") failed", error.share());
  }
}

// ---- Deleting key trees

void RegistryKey::deleteSubKeyTree(const std::string& subkey, bool throwOnMissingSubKey,
                                   Database& database) const {
  try {
    // The delete inside is only attempted when the whole path resolves; a missing step with
    // throwOnMissingSubKey false ends the walk without deleting anything.
    deleteSubKeyTreeInternal(subkey, throwOnMissingSubKey, database);
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.deleteSubKeyTree(" + subkey + ", " +
                        (throwOnMissingSubKey ? "true" : "false") + ") failed",
                    error.share());
  }
  Utilities::log(path_ + "\\" + subkey + " deleted");
}

// Walks the path one level at a time; each level below this key first proves its
// own row again. Lookup failures pass on unwrapped.
void RegistryKey::deleteSubKeyTreeInternal(const std::string& subkey, bool throwOnMissingSubKey,
                                           Database& database) const {
  std::int64_t current = nodeId_;
  bool currentIsRoot = isRootKey_;
  std::string rest = subkey;
  for (;;) {
    // The root is not checked, because it has no row. A non-root key whose row has gone ends the
    // walk quietly, whatever throwOnMissingSubKey says.
    if (!currentIsRoot &&
        !isInteger(database.executeScalar(kExistenceCheck, {DatabaseValue::integer(current)}))) {
      return;
    }
    List<std::string> components = String::split(rest, "\\", StringSplitOptions::none);
    // One component is left, so it names the key to delete. For example, "A\B\C" resolves A, then
    // B, and then reaches this branch with "C".
    if (components.count() < 2) {
      const auto found = database.executeScalar(
          kKeyLookup, {DatabaseValue::text(rest), DatabaseValue::integer(current)});
      if (isInteger(found)) {
        // The found key is deleted with the key reached so far as its recorded parent.
        deleteSubkeyTreeRecursive(found->integerValue(), current, database);
      } else if (throwOnMissingSubKey) {
        throw Exception("Error in RegistryKey.deleteSubKeyTree(subkey: " + rest +
                        ", throwOnMissingSubKey: true): Subkey is missing.");
      }
      return;
    }
    const std::string first = components[0];
    components.removeAt(0);
    const auto found = database.executeScalar(
        kFirstComponentLookup, {DatabaseValue::integer(current), DatabaseValue::text(first)});
    if (!isInteger(found)) {
      if (throwOnMissingSubKey) {
        throw Exception("Error in RegistryKey.deleteSubKeyTree(" + rest + ", true): Subkey " +
                        first + " is missing.");
      }
      return;
    }
    current = found->integerValue();
    currentIsRoot = false;
    // The remaining components are joined back into the path for the next step.
    rest = String::join("\\", &components);
  }
}

// Deletes the key `nodeId` and everything below it in post-order: each key's
// children (in the order of the children query) with all their descendants, then
// its values, then its row. The walk keeps its own stack, so the depth of the tree
// costs no call stack; a key met again below itself (parent_id links that form a
// cycle) fails the walk. A failure is wrapped once per level from the failing key up
// to `nodeId`, as a recursive walk would wrap it.
void RegistryKey::deleteSubkeyTreeRecursive(std::int64_t nodeId, std::int64_t parentId,
                                            Database& database) {
  // A level's children are read on its first visit, and next indexes the child to descend into
  // after that.
  struct Level {
    Level(std::int64_t node, std::int64_t parent) : nodeId(node), parentId(parent) {}
    std::int64_t nodeId;
    std::int64_t parentId;
    bool childrenRead = false;
    std::vector<std::int64_t> children;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  levels.emplace_back(nodeId, parentId);
  // Holds the ids on the current path from nodeId down; meeting one of them again below itself
  // means the parent links form a cycle.
  std::unordered_set<std::int64_t> onPath{nodeId};
  try {
    while (!levels.empty()) {
      // The reference points into levels. emplace_back can move the vector's storage, so the loop
      // continues right after pushing a child instead of touching this reference again.
      Level& level = levels.back();
      if (!level.childrenRead) {
        DatabaseReader reader =
            database.executeReader(kChildren, {DatabaseValue::integer(level.nodeId)});
        while (const auto row = reader.nextRow()) {
          // Rows whose first column is not an integer are skipped.
          if (!row->empty() && isInteger((*row)[0]))
            level.children.push_back((*row)[0]->integerValue());
        }
        level.childrenRead = true;
      }
      if (level.next < level.children.size()) {
        const std::int64_t child = level.children[level.next++];
        const std::int64_t parent = level.nodeId;
        if (!onPath.insert(child).second) {
          throw Exception("Error in RegistryKey.deleteSubKeyTreeRecursive(" + decimal(parent) +
                          ", " + decimal(level.parentId) + "): key " + decimal(child) +
                          " lies below itself, the parent_id links form a cycle");
        }
        levels.emplace_back(child, parent);
        continue;
      }
      // All children are gone, so the key's values and then its row are deleted.
      deleteKey(level.nodeId, level.parentId, database);
      onPath.erase(level.nodeId);
      levels.pop_back();
    }
  } catch (const platform::Error& error) {
    // At this point levels still runs from nodeId (index 0) down to the key that failed. Each
    // level below the top adds one wrapper, from the deepest kept level upward, and the top
    // level's Exception is thrown around them all.
    platform::ErrorPtr inner = error.share();
    // At most 64 levels are wrapped. At depth 100, levels 63 down to 1 get wrappers, levels 64 to
    // 99 get none, and the error itself stays innermost.
    const std::size_t kept = std::min(levels.size(), kKeptChainLevels);
    // Counts i down from kept − 1 to 1; level 0 is wrapped by the throw below.
    for (std::size_t i = kept; i-- > 1;) {
      inner = Exception("RegistryKey.deleteSubKeyTreeRecursive(" + decimal(levels[i].nodeId) +
                            ", " + decimal(levels[i].parentId) + ") failed",
                        inner)
                  .share();
    }
    throw Exception("RegistryKey.deleteSubKeyTreeRecursive(" + decimal(levels[0].nodeId) + ", " +
                        decimal(levels[0].parentId) + ") failed",
                    inner);
  }
}

// The values are deleted before the key row. Each step's failure names the step, so a message
// shows whether the values or the key row could not be deleted.
void RegistryKey::deleteKey(std::int64_t nodeId, std::int64_t parentId, Database& database) {
  const std::string arguments = decimal(nodeId) + ", " + decimal(parentId);
  try {
    database.executeNonQuery(kValueRowsDelete, {DatabaseValue::integer(nodeId)});
  } catch (const platform::Error& error) {
    throw Exception("Deleting value nodes in RegistryKey.deleteKey(" + arguments + ") failed",
                    error.share());
  }
  try {
    database.executeNonQuery(kKeyRowDelete, {DatabaseValue::integer(nodeId)});
  } catch (const platform::Error& error) {
    throw Exception("Deleting key node in RegistryKey.deleteKey(" + arguments + ") failed",
                    error.share());
  }
}

}  // namespace qvd
