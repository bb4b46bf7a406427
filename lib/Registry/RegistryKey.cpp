#include "Registry/RegistryKey.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Exceptions/Exception.h"
#include "Helpers/BoundServices.h"
#include "Helpers/Extensions.h"
#include "Helpers/LogWriter.h"
#include "Platform/Clock.h"

namespace qvd {

namespace {

const std::string kKeyLookup =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE name=? AND parent_id=?";
const std::string kKeyInsert =
    "  INSERT INTO HKEY_CURRENT_USER (parent_id, name, write_time)\n"
    "  VALUES (?, ?, ?)";
const std::string kValueUpsert =
    "  INSERT INTO HKEY_CURRENT_USER_values (node_id, name, type, value)\n"
    "  SELECT ?, ?, ?, ?\n"
    "  FROM HKEY_CURRENT_USER\n"
    "  WHERE node_id=?\n"
    "  ON CONFLICT(node_id, name) DO UPDATE SET\n"
    "    type=excluded.type,\n"
    "    value=excluded.value";
const std::string kValueDelete =
    "  DELETE FROM HKEY_CURRENT_USER_values\n"
    "  WHERE node_id=? AND name=?";
const std::string kExistenceCheck =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE node_id=?";
const std::string kFirstComponentLookup =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE parent_id=? AND name=?";
const std::string kChildren =
    "  SELECT node_id FROM HKEY_CURRENT_USER\n"
    "  WHERE parent_id=?";
const std::string kValueRowsDelete =
    "  DELETE FROM HKEY_CURRENT_USER_values\n"
    "  WHERE node_id=?";
const std::string kKeyRowDelete =
    "  DELETE FROM HKEY_CURRENT_USER\n"
    "  WHERE node_id=?";

// The statements are kept as texts of their own: the connection finds its prepared
// statement by the text, which is then not made anew for every call.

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
  if (!value) return "(no value)";
  return std::visit(
      [](const auto& data) -> std::string {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return data;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return decimal(data);
        } else {
          return data.description();
        }
      },
      *value);
}

// The log form of a stored value: a text itself, an integer in decimal, a blob as
// x'<lower-case hex>'.
void appendLogForm(std::string& text, const DatabaseParameter& value) {
  switch (value.kind()) {
    case DatabaseParameter::Kind::text:
      text += value.textValue();
      break;
    case DatabaseParameter::Kind::integer:
      text += decimal(value.integerValue());
      break;
    case DatabaseParameter::Kind::real:
      text += std::to_string(value.realValue());
      break;
    case DatabaseParameter::Kind::blob: {
      static constexpr char kDigits[] = "0123456789abcdef";
      const std::span<const std::uint8_t> bytes = value.blobValue();
      text += "x'";
      for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
      }
      text += '\'';
      break;
    }
  }
}

// The length of a stored value's log form, for reserving it.
std::size_t logFormLength(const DatabaseParameter& value) {
  switch (value.kind()) {
    case DatabaseParameter::Kind::text:
      return value.textValue().size();
    case DatabaseParameter::Kind::blob:
      return 2 * value.blobValue().size() + 3;
    case DatabaseParameter::Kind::integer:
    case DatabaseParameter::Kind::real:
      break;
  }
  return 24;
}

// The current wall-clock time as a FILETIME (100-nanosecond intervals since
// 1601-01-01 00:00:00 UTC), least significant byte first. A clock outside the
// range of a FILETIME throws.
std::array<std::uint8_t, 8> writeTime(std::string_view component, const std::string& subkey) {
  const double t = BoundServices::clock().now();
  const double x = (t + 11644473600.0) * 10000000.0;
  const auto failure = [&](const char* reason) {
    return Exception("Making the write time for " + std::string(component) +
                     " in RegistryKey.createSubKey(" + subkey + ") failed: " + reason);
  };
  if (!(x >= 0.0)) throw failure("the clock reads a time before 1601-01-01 00:00:00 UTC");
  if (x >= 18446744073709551616.0) {
    throw failure("the clock reads a time beyond the range of a write time");
  }
  const auto stamp = static_cast<std::uint64_t>(x);
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return bytes;
}

}  // namespace

RegistryKey::RegistryKey(Private, std::int64_t nodeId, std::int64_t parentNodeId, std::string path,
                         bool isRootKey)
    : nodeId_(nodeId), parentNodeId_(parentNodeId), path_(std::move(path)), isRootKey_(isRootKey) {}

RegistryKeyPtr RegistryKey::make(std::int64_t nodeId, std::int64_t parentNodeId, std::string path) {
  return std::make_shared<const RegistryKey>(Private{}, nodeId, parentNodeId, std::move(path),
                                             false);
}

RegistryKeyPtr RegistryKey::makeRoot(std::string hiveName) {
  return std::make_shared<const RegistryKey>(Private{}, -1, -1, std::move(hiveName), true);
}

// ---- Creating keys and setting values

RegistryKeyPtr RegistryKey::createSubKey(const std::string& subkey, Database& database) const {
  if (subkey.empty()) return shared_from_this();
  // The levels are the subkey cut at every backslash, empty ones included; only the
  // last level's key is made, since nothing else sees the others.
  std::int64_t parent = nodeId_;
  std::int64_t level = nodeId_;
  std::size_t start = 0;
  while (true) {
    const std::size_t backslash = subkey.find('\\', start);
    const std::size_t end = backslash == std::string::npos ? subkey.size() : backslash;
    const std::string_view component(subkey.data() + start, end - start);
    std::optional<DatabaseValue> found;
    try {
      found = database.executeScalar(
          kKeyLookup, {DatabaseParameter::text(component), DatabaseParameter::integer(parent)});
    } catch (const platform::Error& error) {
      throw Exception("RegistryKey.createSubkey() failed",
                      Exception("Getting node_id for " + std::string(component) +
                                    " in RegistryKey.createSubKey(" + subkey + ") failed",
                                error.share())
                          .share());
    }
    if (isInteger(found)) {
      level = found->integerValue();
    } else {
      try {
        const std::array<std::uint8_t, 8> stamp = writeTime(component, subkey);
        database.executeNonQuery(
            kKeyInsert, {DatabaseParameter::integer(parent), DatabaseParameter::text(component),
                         DatabaseParameter::blob(stamp)});
        level = database.lastInsertedRowId();
      } catch (const Exception& error) {
        throw Exception("RegistryKey.createSubkey() failed", error.share());
      } catch (const platform::Error& error) {
        throw Exception("RegistryKey.createSubkey() failed",
                        Exception("Inserting node for " + std::string(component) +
                                      " in RegistryKey.createSubkey() failed",
                                  error.share())
                            .share());
      }
    }
    if (backslash == std::string::npos) break;
    parent = level;
    start = backslash + 1;
  }
  constexpr std::string_view kCreated = " created";
  std::string message;
  message.reserve(path_.size() + 1 + subkey.size() + kCreated.size());
  message += path_;
  message += '\\';
  message += subkey;
  message += kCreated;
  RegistryKeyPtr key = make(level, parent, message.substr(0, message.size() - kCreated.size()));
  LogWriter::log(message);
  return key;
}

void RegistryKey::setValue(const std::string& name, const std::optional<RegValueData>& value,
                           RegistryValueKind kind, Database& database) const {
  // The arguments as messages show them; made only for a message.
  const auto arguments = [&] { return name + ", " + textForm(value) + ", " + qvd::name(kind); };
  if (isRootKey_) throw Exception("RegistryKey.setValue(" + arguments() + ") failed for root key");
  try {
    const auto refused = [&](const char* reason) {
      return ArgumentException("Error in RegistryKey.setValue(" + arguments() + "), " + reason);
    };
    // A value line whose type tag is unknown or whose data did not decode has no value.
    if (!value) throw refused("value is missing");
    // The value is bound where it lies; only a value of another form than the kind's
    // is turned into one first.
    switch (kind) {
      case RegistryValueKind::string:
      case RegistryValueKind::expandString: {
        if (const auto* text = std::get_if<std::string>(&*value)) {
          setValueInternal(name, DatabaseParameter::text(*text), static_cast<std::int64_t>(kind),
                           database);
        } else {
          const std::string form = textForm(value);
          setValueInternal(name, DatabaseParameter::text(form), static_cast<std::int64_t>(kind),
                           database);
        }
        break;
      }
      case RegistryValueKind::binary: {
        const auto* bytes = std::get_if<List<std::uint8_t>>(&*value);
        if (bytes == nullptr) throw refused("value must be List<UInt8>");
        setValueInternal(name, DatabaseParameter::blob(bytes->elements()), 3, database);
        break;
      }
      case RegistryValueKind::dWord:
      case RegistryValueKind::qWord: {
        const auto* integer = std::get_if<std::int64_t>(&*value);
        if (integer == nullptr) throw refused("value must be Int or Int64");
        setValueInternal(name, DatabaseParameter::integer(*integer),
                         static_cast<std::int64_t>(kind), database);
        break;
      }
      case RegistryValueKind::multiString:
      case RegistryValueKind::none:
      case RegistryValueKind::unknown:
        throw refused("valueKind not supported");
    }
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.setValue(" + arguments() + ") failed", error.share());
  }
}

void RegistryKey::setValueInternal(const std::string& name, DatabaseParameter value,
                                   std::int64_t type, Database& database) const {
  try {
    database.executeNonQuery(
        kValueUpsert,
        {DatabaseParameter::integer(nodeId_), DatabaseParameter::text(name),
         DatabaseParameter::integer(type), value, DatabaseParameter::integer(nodeId_)});
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.setValue(" + name + ") failed", error.share());
  }
  if (database.rowsAffected() == 0) {
    throw Exception("RegistryKey.setValue(" + name + ") failed, " + decimal(nodeId_) +
                    " does not exist");
  }
  constexpr std::string_view kSetTo = " set to ";
  std::string message;
  message.reserve(path_.size() + 1 + name.size() + kSetTo.size() + logFormLength(value));
  message += path_;
  message += '\\';
  message += name;
  message += kSetTo;
  appendLogForm(message, value);
  LogWriter::log(message);
}

void RegistryKey::deleteValue(const std::string& name, Database& database) const {
  try {
    database.executeNonQuery(kValueDelete,
                             {DatabaseParameter::integer(nodeId_), DatabaseParameter::text(name)});
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.deleteValue(" + name + ") failed", error.share());
  }
}

// ---- Deleting key trees

void RegistryKey::deleteSubKeyTree(const std::string& subkey, bool throwOnMissingSubKey,
                                   Database& database) const {
  try {
    deleteSubKeyTreeInternal(subkey, throwOnMissingSubKey, database);
  } catch (const platform::Error& error) {
    throw Exception("RegistryKey.deleteSubKeyTree(" + subkey + ", " +
                        (throwOnMissingSubKey ? "true" : "false") + ") failed",
                    error.share());
  }
  LogWriter::log(path_ + "\\" + subkey + " deleted");
}

// Walks the path one level at a time; each level below this key first proves its
// own row again. Lookup failures pass on unwrapped.
void RegistryKey::deleteSubKeyTreeInternal(const std::string& subkey, bool throwOnMissingSubKey,
                                           Database& database) const {
  // The rest of the path at each level is the subkey after the components walked so
  // far: the same text that joining the remaining components would give.
  std::int64_t current = nodeId_;
  bool currentIsRoot = isRootKey_;
  std::size_t rest = 0;
  for (;;) {
    if (!currentIsRoot && !isInteger(database.executeScalar(
                              kExistenceCheck, {DatabaseParameter::integer(current)}))) {
      return;
    }
    const std::size_t backslash = subkey.find('\\', rest);
    if (backslash == std::string::npos) {
      const std::string_view last = std::string_view(subkey).substr(rest);
      const auto found = database.executeScalar(
          kKeyLookup, {DatabaseParameter::text(last), DatabaseParameter::integer(current)});
      if (isInteger(found)) {
        deleteSubkeyTreeRecursive(found->integerValue(), current, database);
      } else if (throwOnMissingSubKey) {
        throw Exception("Error in RegistryKey.deleteSubKeyTree(subkey: " + std::string(last) +
                        ", throwOnMissingSubKey: true): Subkey is missing.");
      }
      return;
    }
    const std::string_view first = std::string_view(subkey).substr(rest, backslash - rest);
    const auto found = database.executeScalar(
        kFirstComponentLookup,
        {DatabaseParameter::integer(current), DatabaseParameter::text(first)});
    if (!isInteger(found)) {
      if (throwOnMissingSubKey) {
        throw Exception("Error in RegistryKey.deleteSubKeyTree(" + subkey.substr(rest) +
                        ", true): Subkey " + std::string(first) + " is missing.");
      }
      return;
    }
    current = found->integerValue();
    currentIsRoot = false;
    rest = backslash + 1;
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
  std::unordered_set<std::int64_t> onPath{nodeId};
  try {
    while (!levels.empty()) {
      Level& level = levels.back();
      if (!level.childrenRead) {
        DatabaseReader reader =
            database.executeReader(kChildren, {DatabaseParameter::integer(level.nodeId)});
        while (const auto row = reader.nextRow()) {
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
      deleteKey(level.nodeId, level.parentId, database);
      onPath.erase(level.nodeId);
      levels.pop_back();
    }
  } catch (const platform::Error& error) {
    platform::ErrorPtr inner = error.share();
    const std::size_t kept = std::min(levels.size(), kKeptChainLevels);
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

void RegistryKey::deleteKey(std::int64_t nodeId, std::int64_t parentId, Database& database) {
  const std::string arguments = decimal(nodeId) + ", " + decimal(parentId);
  try {
    database.executeNonQuery(kValueRowsDelete, {DatabaseParameter::integer(nodeId)});
  } catch (const platform::Error& error) {
    throw Exception("Deleting value nodes in RegistryKey.deleteKey(" + arguments + ") failed",
                    error.share());
  }
  try {
    database.executeNonQuery(kKeyRowDelete, {DatabaseParameter::integer(nodeId)});
  } catch (const platform::Error& error) {
    throw Exception("Deleting key node in RegistryKey.deleteKey(" + arguments + ") failed",
                    error.share());
  }
}

}  // namespace qvd
