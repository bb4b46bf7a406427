/*
 * Reads back, as text lines that tests can compare, what an install left under a root folder.
 * RootView turns one user's platform paths into host paths below the root, and the functions here
 * read through it. Registry rows come from a read-only SQLite connection: it walks the key path
 * one component at a time, then dumps the subtree below it with each key's values, sorted by path.
 * Placed items are described with lstat, which does not follow links; the backup folder among them
 * comes from the installed settings file. Missing files and keys give "missing" lines or no rows,
 * but a database that cannot be opened or queried throws.
 */
#include "Sandbox/Inspection.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "Helpers/LogWriter.h"
#include "Platform/BuildSettings.h"
#include "Platform/Error.h"
#include "Platform/XMLDocument.h"
#include "Sandbox/Sandbox.h"

namespace qvd::sandbox {

// A key path below the HKEY_CURRENT_USER hive, split at backslashes by nodeOf. Everything before
// its last backslash also prefixes the paths that addInRegistryRows prints.
const char* const kAddInsKeyPath = "Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns";

std::string RootView::host(const std::string& macPath) const {
  // Only absolute paths are moved below the root; relative or empty ones come back unchanged. With
  // root "/tmp/r", "/Users/a" becomes "/tmp/r/Users/a". With root "/" no prefix is added, so no
  // double slash appears.
  if (macPath.empty() || macPath.front() != '/') return macPath;
  return root == "/" ? macPath : root + macPath;
}

std::string RootView::home() const {
  return "/Users/" + user;
}

std::string RootView::container() const {
  return home() + "/Library/Group Containers/UBF8T346G9.Office";
}

// Like the other paths here, this one is in platform form; callers pass it through host() before
// touching the disk, as addInRegistryRows does.
std::string RootView::databasePath() const {
  return container() + "/MicrosoftRegistrationDB.reg";
}

std::string RootView::logPath() const {
  return LogWriter::path(home() + "/Library");
}

std::string RootView::markerPath() const {
  return home() + "/Library/Application Support/" + platform::build::kBundleIdentifier +
         "/installed";
}

std::vector<std::string> accountsOf(const std::string& root) {
  // A root of "/" adds nothing, so the real "/Users" is listed rather than "//Users".
  const std::string users = (root == "/" ? std::string() : root) + "/Users";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(users.c_str()), closedir);
  std::vector<std::string> accounts;
  if (!dir) return accounts;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // "Shared" is not an account. stat follows links, so a link to a folder counts as an account,
    // while plain files and entries that cannot be stat'ed are skipped.
    if (name == "." || name == ".." || name == "Shared") continue;
    struct stat status {};
    if (stat((users + "/" + name).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    accounts.push_back(name);
  }
  // readdir order is unspecified, so sorting keeps the list the same between runs. A missing Users
  // folder gives an empty list.
  std::sort(accounts.begin(), accounts.end());
  return accounts;
}

namespace {

// A read-only connection; the database is never created.
class Connection {
 public:
  explicit Connection(const std::string& hostPath) {
    // Read-only, so a missing file fails here instead of being created. sqlite3_open_v2 can return
    // a handle even when it fails, so the handle is closed before throwing; a null handle leaves
    // no message to fetch.
    if (sqlite3_open_v2(hostPath.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + hostPath + ": " + message);
    }
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  using Parameter = std::variant<std::int64_t, std::string>;

  // Runs a query with positional parameters and hands each row to `row`.
  template <typename Row>
  void query(const char* sql, const std::vector<Parameter>& parameters, Row&& row) {
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves nothing to finalize, so fail() throws before the owner exists. From
    // then on the owner finalizes the statement on every exit, including exceptions thrown by
    // `row`.
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail();
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
    // SQLite numbers parameters from 1, in the order of the ? marks.
    int index = 1;
    for (const auto& parameter : parameters) {
      if (const auto* integer = std::get_if<std::int64_t>(&parameter)) {
        sqlite3_bind_int64(statement, index++, *integer);
      } else {
        const auto& text = std::get<std::string>(parameter);
        // SQLITE_TRANSIENT makes SQLite keep its own copy of the text, so the binding does not
        // rely on the caller's string staying alive.
        sqlite3_bind_text(statement, index++, text.c_str(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
      }
    }
    // Each step yields one row until SQLITE_DONE. Any other result is an error and throws with the
    // connection's message.
    while (true) {
      const int stepped = sqlite3_step(statement);
      if (stepped == SQLITE_DONE) return;
      if (stepped != SQLITE_ROW) fail();
      row(statement);
    }
  }

 private:
  [[noreturn]] void fail() { throw std::runtime_error(sqlite3_errmsg(db_)); }
  sqlite3* db_ = nullptr;
};

// Doubles each single quote, so it's becomes 'it''s'.
std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

// Two lowercase hex digits per byte, in order: bytes 0x0a 0x0b give "0a0b". A size of zero gives
// an empty string.
std::string hex(const unsigned char* bytes, int size) {
  std::string text;
  char pair[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// A column as SQL would write it: 1, 'text', x'0a0b', NULL.
std::string literal(sqlite3_stmt* statement, int column) {
  // The cell's storage class picks the form. Floats go through std::to_string, which prints six
  // decimals, so 1.5 shows as 1.500000.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return std::to_string(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
      return quoted(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      return "x'" + hex(bytes, sqlite3_column_bytes(statement, column)) + "'";
    }
    default:
      return "NULL";
  }
}

// A key's write_time: its storage class and size, and with `decoded` the UTC time
// that an 8-byte FILETIME (100 ns steps since 1601, least significant byte first)
// stands for.
std::string writeTimeText(sqlite3_stmt* statement, int column, bool decoded) {
  // A value that is not a blob prints as literal() would. A blob without `decoded`, or of any size
  // but 8, shows only its size, such as blob(16).
  if (sqlite3_column_type(statement, column) != SQLITE_BLOB) return literal(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  std::string text = "blob(" + std::to_string(size) + ")";
  if (!decoded || size != 8) return text;
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
  std::uint64_t ticks = 0;
  // Builds the count from the last byte down, because the first byte is the least significant.
  for (int i = 7; i >= 0; --i) ticks = (ticks << 8) | bytes[i];
  // Whole seconds since 1601, less the seconds between 1601 and 1970, give a time_t. For example,
  // 116444736000000000 ticks gives 0, the time_t epoch.
  const auto seconds = static_cast<std::time_t>(ticks / 10000000 - 11644473600ULL);
  std::tm utc{};
  char date[32] = "?";
  // If gmtime_r fails, the date stays "?".
  if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(date, sizeof date, "%F %T UTC", &utc);
  return text + " FILETIME " + date;
}

// The node of a key path below the hive; none when a component is missing.
std::optional<std::int64_t> nodeOf(Connection& db, const std::string& path) {
  // The top component is looked up under parent_id -1, like the root row the sandbox schema
  // creates. Each node found becomes the parent for the next component, so "Software\A" finds
  // Software, then A under it, and returns A's node_id.
  std::int64_t parent = -1;
  std::size_t start = 0;
  // The <= lets the last component, which ends at path.size(), be looked up; start then moves past
  // the end and the loop stops.
  while (start <= path.size()) {
    auto end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::optional<std::int64_t> found;
    db.query("SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id=? AND name=?",
             {parent, path.substr(start, end - start)},
             [&](sqlite3_stmt* row) { found = sqlite3_column_int64(row, 0); });
    // Under the sandbox schema, (parent_id, name) is unique and names compare without case, so at
    // most one row matches.
    if (!found) return std::nullopt;
    parent = *found;
    start = end + 1;
  }
  return parent;
}

std::string octal(mode_t mode) {
  char text[8];
  // Keeps only the permission and special bits: a regular file with mode 0100755 gives "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as an empty string.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The backup folder that Program.xml names, as the installer expands it; none when
// the file, the setting or an absolute path is missing.
std::optional<std::string> backupFolder(const RootView& view) {
  const std::string settings = std::string(Sandbox::kAddInFolder) + "/Program/Program.xml";
  try {
    const auto document = platform::XMLDocument::fromData(readHostFile(view.host(settings)));
    const auto nodes = document.nodesForXPath("/qvd/setting[@name=\"autoBackupPath\"]");
    // Only the first matching setting counts.
    if (nodes.empty() || !nodes.front().isElement()) return std::nullopt;
    auto path = nodes.front().attribute("value");
    if (!path || path->empty()) return std::nullopt;
    // Expands a leading ~: "~/Backups" becomes the view's home plus "/Backups", "~bob/x" becomes
    // "/Users/bob/x", and "~bob" becomes "/Users/bob".
    if (path->front() == '~') {
      const auto slash = path->find('/');
      const std::string user = path->substr(1, slash == std::string::npos ? slash : slash - 1);
      const std::string rest = slash == std::string::npos ? "" : path->substr(slash);
      path = (user.empty() ? view.home() : "/Users/" + user) + rest;
    }
    // A path still relative after expansion is not reported. Trailing slashes are then trimmed,
    // keeping a lone "/".
    if (path->front() != '/') return std::nullopt;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return path;
  } catch (const platform::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> addInRegistryRows(const RootView& view, bool writeTimes) {
  // The database is opened through host(), so it is read inside the root. Failures to open or
  // query throw out of this function.
  Connection db(view.host(view.databasePath()));
  const auto addIns = nodeOf(db, kAddInsKeyPath);
  // A missing key path gives no rows at all. An existing key with nothing under it still gives its
  // own row.
  if (!addIns) return {};

  // The key path without its last component. The recursive query appends each node's name, so the
  // top node prints as the full kAddInsKeyPath.
  const std::string parentPath =
      std::string(kAddInsKeyPath).substr(0, std::string(kAddInsKeyPath).rfind('\\'));
  std::vector<std::string> rows;
  // Walks from the found node down through parent_id links, building each node's backslash path.
  // Sorting by that path puts each parent before its children.
  db.query(
      "WITH RECURSIVE tree(node_id, path) AS (\n"
      "  SELECT node_id, ? || '\\' || name FROM HKEY_CURRENT_USER WHERE node_id=?\n"
      "  UNION ALL\n"
      "  SELECT k.node_id, tree.path || '\\' || k.name\n"
      "  FROM HKEY_CURRENT_USER k JOIN tree ON k.parent_id = tree.node_id)\n"
      "SELECT k.node_id, k.parent_id, k.name, k.write_time, tree.path\n"
      "FROM tree JOIN HKEY_CURRENT_USER k ON k.node_id = tree.node_id\n"
      "ORDER BY tree.path",
      {parentPath, *addIns}, [&](sqlite3_stmt* row) {
        rows.push_back("HKEY_CURRENT_USER  node_id=" + literal(row, 0) +
                       " parent_id=" + literal(row, 1) + " name=" + literal(row, 2) +
                       " write_time=" + writeTimeText(row, 3, writeTimes) + "  (" +
                       reinterpret_cast<const char*>(sqlite3_column_text(row, 4)) + ")");
        const std::int64_t node = sqlite3_column_int64(row, 0);
        // Each key's values follow directly below its row, ordered by name. This query runs on the
        // same connection while the outer statement is still stepping.
        db.query(
            "SELECT node_id, name, type, value FROM HKEY_CURRENT_USER_values\n"
            "WHERE node_id=? ORDER BY name",
            {node}, [&](sqlite3_stmt* value) {
              rows.push_back("HKEY_CURRENT_USER_values  node_id=" + literal(value, 0) +
                             " name=" + literal(value, 1) + " type=" + literal(value, 2) +
                             " value=" + literal(value, 3));
            });
      });
  return rows;
}

std::string describeItem(const RootView& view, const std::string& macPath) {
  const std::string host = view.host(macPath);
  struct stat status {};
  // lstat does not follow links, so a link is reported as a link even when its target is missing.
  if (lstat(host.c_str(), &status) != 0) return "missing      " + macPath;
  if (S_ISLNK(status.st_mode)) {
    // readlink does not add a terminator, so the buffer is cut to the returned length; a failed
    // read leaves an empty target.
    std::string target(4096, '\0');
    const ssize_t size = readlink(host.c_str(), target.data(), target.size());
    target.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return "link         " + macPath + " -> " + target;
  }
  // Kinds are padded to one width so that the lines line up in columns.
  const char* kind = S_ISDIR(status.st_mode)   ? "folder"
                     : S_ISREG(status.st_mode) ? "file  "
                                               : "other ";
  return std::string(kind) + " " + octal(status.st_mode) + "  " + macPath;
}

std::vector<std::string> placedItems(const RootView& view) {
  // One line per item in a fixed order. The backup folder line appears only when the settings name
  // a usable folder.
  const std::string scripts = view.home() + "/Library/Application Scripts/com.microsoft.Powerpoint";
  std::vector<std::string> items = {describeItem(view, scripts),
                                    describeItem(view, scripts + "/qvd.scpt")};
  if (const auto backup = backupFolder(view)) items.push_back(describeItem(view, *backup));
  items.push_back(describeItem(
      view, view.container() + "/User Content.localized/Themes.localized/Default Theme.potx"));
  items.push_back(describeItem(view, "/Applications/QV Sync"));
  items.push_back(describeItem(view, view.markerPath()));
  return items;
}

}  // namespace qvd::sandbox
