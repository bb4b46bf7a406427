/*
 * Applies parsed registry script sections directly to an SQLite store of HKEY_CURRENT_USER keys
 * and values, and writes a log line per change under the QVD_ROOT folder. applyDirectly opens a
 * Direct, wraps every section in one transaction and hands each to apply. apply either walks a
 * path and deletes its subtree, or creates the key chain and then sets or deletes values, logging
 * as it goes. Direct prepares all its statements in the constructor and reuses them, resetting
 * each after use, until the destructor finalizes them. populate seeds old subtrees, and digest
 * hashes both tables so that two runs can be compared row for row.
 */
#include "DirectApply.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Scripts.h"

namespace qvd::bench {
namespace {

// Treats SQLITE_OK, SQLITE_DONE and SQLITE_ROW all as success, because callers pass it results
// from open, exec, prepare and step alike. Any other code throws with the connection's current
// error message.
void check(int result, sqlite3* db, const char* what) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// The store's statements, each prepared once, and its log entries, each written as
// the leanest log writer may.
class Direct {
 public:
  // Opens the file read-write, creating it if it is missing, in serialized mode. Every statement
  // is prepared here, so a file without the two registry tables makes the constructor throw at the
  // first prepare.
  explicit Direct(const std::string& file) {
    check(sqlite3_open_v2(
              file.c_str(), &db_,
              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
              nullptr),
          db_, "open");
    // A locked database is retried for up to 30 seconds before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 30000);
    lookup_ = prepare("  SELECT node_id FROM HKEY_CURRENT_USER\n  WHERE name=? AND parent_id=?");
    insert_ = prepare(
        "  INSERT INTO HKEY_CURRENT_USER (parent_id, name, write_time)\n  VALUES (?, ?, ?)");
    // The SELECT over the key table yields a row only when node_id (parameter 5) exists, so a
    // value for a missing key inserts nothing. An existing (node_id, name) pair instead has its
    // type and value replaced.
    upsert_ = prepare(
        "  INSERT INTO HKEY_CURRENT_USER_values (node_id, name, type, value)\n"
        "  SELECT ?, ?, ?, ?\n  FROM HKEY_CURRENT_USER\n  WHERE node_id=?\n"
        "  ON CONFLICT(node_id, name) DO UPDATE SET\n    type=excluded.type,\n"
        "    value=excluded.value");
    deleteValue_ = prepare("  DELETE FROM HKEY_CURRENT_USER_values\n  WHERE node_id=? AND name=?");
    exists_ = prepare("  SELECT node_id FROM HKEY_CURRENT_USER\n  WHERE node_id=?");
    firstLookup_ =
        prepare("  SELECT node_id FROM HKEY_CURRENT_USER\n  WHERE parent_id=? AND name=?");
    children_ = prepare("  SELECT node_id FROM HKEY_CURRENT_USER\n  WHERE parent_id=?");
    deleteValues_ = prepare("  DELETE FROM HKEY_CURRENT_USER_values\n  WHERE node_id=?");
    deleteKey_ = prepare("  DELETE FROM HKEY_CURRENT_USER\n  WHERE node_id=?");
  }
  // Every statement is finalized before the close, since sqlite3_close refuses to close a
  // connection that still has unfinalized statements.
  ~Direct() {
    for (sqlite3_stmt* s : {lookup_, insert_, upsert_, deleteValue_, exists_, firstLookup_,
                            children_, deleteValues_, deleteKey_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }

  // Every path is taken inside the root, links included (the kernel's own walk with
  // RESOLVE_IN_ROOT), from the root's folder opened once.
  static int openInRoot(const std::string& relative, int flags, mode_t mode = 0) {
    // The root folder is opened on the first call only and kept for the life of the process. With
    // O_PATH it serves only as the base for openat2.
    static const int root = ::open(std::getenv("QVD_ROOT"), O_PATH | O_DIRECTORY | O_CLOEXEC);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    // RESOLVE_IN_ROOT resolves absolute paths, "..", and link targets as if the root were "/", so
    // "/etc/x" lands at root/etc/x. The call returns the descriptor, or -1 with errno set.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
  }

  // The leanest log writer the log's rules allow: per entry the Logs folder made (its
  // existence is no error), then the file opened for appending (created when missing),
  // written and closed; a message's line breaks (line feed, carriage return with or
  // without one, vertical tab, form feed, U+0085, U+2028, U+2029) each followed by two
  // blanks.
  static void log(const std::string& message) {
    // folder is relative to the root and is what openat2 takes. hostFolder is the same folder as a
    // host path for mkdir. Both are computed once, from the environment, on the first call.
    static const std::string folder = "Users/" + std::string(std::getenv("USER")) + "/Library/Logs";
    static const std::string hostFolder = std::string(std::getenv("QVD_ROOT")) + "/" + folder;
    static const std::string file = folder + "/qvdinstall.log";
    // Only ENOENT, meaning a missing parent, triggers the climb. EEXIST and other errors fall
    // through to the open.
    if (mkdir(hostFolder.c_str(), 0777) != 0 && errno == ENOENT) {
      // Intermediate folders missing: made once (the sandbox holds no links).
      for (std::size_t slash = hostFolder.find('/', 1); slash != std::string::npos;
           slash = hostFolder.find('/', slash + 1)) {
        // Each prefix ending before a slash is made in turn, starting past the leading slash. For
        // "/r/Users/u/Library/Logs" that makes "/r", "/r/Users", and so on, and any failures are
        // ignored.
        mkdir(hostFolder.substr(0, slash).c_str(), 0777);
      }
      mkdir(hostFolder.c_str(), 0777);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char date[40];
    // The pattern yields 25 characters, which fits the 40-byte buffer with room for the
    // terminator.
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &parts);
    std::string entry = std::string(date) + "  ";
    entry.reserve(entry.size() + message.size() + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    const std::size_t size = message.size();
    // from marks the first message byte not yet copied into entry.
    std::size_t from = 0;
    for (std::size_t at = 0; at < size; ++at) {
      // Eight bytes at a time while none is from 0x0A to 0x0D or above 0x7F.
      while (size - at >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, 8);
        constexpr std::uint64_t ones = 0x0101010101010101;
        const std::uint64_t low = word & ~(ones * 0x80);
        // Sets a byte's high bit when that byte is above 0x7F or from 0x0A to 0x0D. low keeps 7
        // bits, so 0x8D-low and low+0x76 never carry across bytes. For 0x0B, 0x82 and 0x81 both
        // have bit 7 set, and ~word does too, so the byte is flagged. For 'A' (0x41), 0x4C does
        // not, so it is not.
        if (((word | ((ones * (127 + 0x0E) - low) & ~word & (low + ones * (127 - 0x09)))) &
             (ones * 0x80)) != 0) {
          break;
        }
        at += 8;
      }
      if (at == size) break;
      const unsigned char c = bytes[at];
      std::size_t length = 0;
      // A flagged byte that is not a break, such as 0x0D's neighbours or other high bytes, gets
      // length 0. The loop then moves on and re-enters the word scan at the next byte.
      if (c == '\n' || c == '\v' || c == '\f') {
        length = 1;
      } else if (c == '\r') {
        // CR LF counts as one two-byte break; a lone CR is one byte.
        length = at + 1 < size && bytes[at + 1] == '\n' ? 2 : 1;
      } else if (c == 0xC2) {
        // C2 85 is U+0085 in UTF-8; any other C2 sequence is not a break.
        length = at + 1 < size && bytes[at + 1] == 0x85 ? 2 : 0;
      } else if (c == 0xE2) {
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029. OR-ing 1 maps A8 onto A9, so one comparison
        // covers both.
        length = at + 2 < size && bytes[at + 1] == 0x80 && (bytes[at + 2] | 1) == 0xA9 ? 3 : 0;
      }
      if (length == 0) continue;
      // Copies everything up to and including the break, then adds two blanks, and moves at to the
      // break's last byte for the loop's ++at. For example, "a\r\nb" becomes "a\r\n  b".
      entry.append(message, from, at + length - from);
      entry += "  ";
      from = at + length;
      at += length - 1;
    }
    // Appends the tail after the last break. A message that ends in a break therefore ends in two
    // blanks before the newline.
    entry.append(message, from, std::string::npos);
    entry += '\n';
    const int fd = openInRoot(file, O_WRONLY | O_APPEND | O_CREAT, 0666);
    // If the log file cannot be opened, the entry is dropped silently.
    if (fd < 0) return;
    if (write(fd, entry.data(), entry.size()) < 0) {
      // Ignored, as the log writer ignores it.
    }
    close(fd);
  }

  // A removal deletes the subtree if it exists and logs "deleted" either way. Otherwise the key
  // chain is ensured and each value is handled by type: 0 deletes it, 1 and 2 bind text, 3 binds a
  // blob, and anything else binds an integer. Each value that is set is logged.
  void apply(const Section& section) {
    if (section.remove) {
      deleteTree(section.path);
      log("HKEY_CURRENT_USER\\" + section.path + " deleted");
      return;
    }
    const std::int64_t node = createKey(section.path);
    const std::string keyPath = "HKEY_CURRENT_USER\\" + section.path + "\\";
    for (const Value& value : section.values) {
      if (value.type == 0) {
        sqlite3_bind_int64(deleteValue_, 1, node);
        sqlite3_bind_text(deleteValue_, 2, value.name.c_str(), -1, SQLITE_STATIC);
        step(deleteValue_);
        continue;
      }
      sqlite3_bind_int64(upsert_, 1, node);
      sqlite3_bind_text(upsert_, 2, value.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(upsert_, 3, value.type);
      std::string shown;
      if (value.type == 1 || value.type == 2) {
        sqlite3_bind_text(upsert_, 4, value.text.c_str(), -1, SQLITE_STATIC);
        shown = value.text;
      } else if (value.type == 3) {
        sqlite3_bind_blob(upsert_, 4, value.bytes.data(), static_cast<int>(value.bytes.size()),
                          SQLITE_STATIC);
        static const char digits[] = "0123456789abcdef";
        shown.reserve(value.bytes.size() * 2 + 3);
        // Blobs are shown as SQL hex literals, for example {0x0A, 0xFF} as x'0aff'.
        shown = "x'";
        for (const std::uint8_t b : value.bytes) {
          shown += digits[b >> 4];
          shown += digits[b & 15];
        }
        shown += "'";
      } else {
        sqlite3_bind_int64(upsert_, 4, value.integer);
        shown = std::to_string(value.integer);
      }
      sqlite3_bind_int64(upsert_, 5, node);
      step(upsert_);
      // An upsert that updates still counts one change, so zero changes means only that the key
      // row was absent.
      if (sqlite3_changes(db_) == 0) throw std::runtime_error("value without key");
      log(keyPath + value.name + " set to " + shown);
    }
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), db_, "prepare");
    return statement;
  }
  // Drains any rows and then resets the statement for reuse, keeping its bindings. The check runs
  // on the last step's result after the reset.
  void step(sqlite3_stmt* statement) {
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_reset(statement);
    check(result, db_, "step");
  }
  // The first column of the first row when it is an integer.
  bool scalar(sqlite3_stmt* statement, std::int64_t& found) {
    const int result = sqlite3_step(statement);
    const bool ok = result == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER;
    if (ok) found = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    check(result, db_, "scalar");
    return ok;
  }

  // Splits path on backslashes and starts with parent -1. For "Software\Old" it looks up
  // "Software" under -1, then "Old" under that id, inserting any level that is missing. It returns
  // the last id and logs "created" even if every level already existed.
  std::int64_t createKey(const std::string& path) {
    std::int64_t parent = -1;
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('\\', start);
      const std::size_t length = (slash == std::string::npos ? path.size() : slash) - start;
      sqlite3_bind_text(lookup_, 1, path.data() + start, static_cast<int>(length), SQLITE_STATIC);
      sqlite3_bind_int64(lookup_, 2, parent);
      std::int64_t node = 0;
      if (!scalar(lookup_, node)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Builds a Windows FILETIME: 100-ns ticks since 1601, with 11644473600 seconds between the
        // 1601 and 1970 epochs. A time of t=0 gives 116444736000000000, which is stored as an
        // 8-byte blob.
        const double t = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        const auto stamp = littleEndian(static_cast<std::int64_t>(
            static_cast<std::uint64_t>((t + 11644473600.0) * 10000000.0)));
        sqlite3_bind_int64(insert_, 1, parent);
        sqlite3_bind_text(insert_, 2, path.data() + start, static_cast<int>(length), SQLITE_STATIC);
        sqlite3_bind_blob(insert_, 3, stamp.data(), 8, SQLITE_STATIC);
        step(insert_);
        // The new row's rowid becomes the parent for the next level.
        node = sqlite3_last_insert_rowid(db_);
      }
      parent = node;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    log("HKEY_CURRENT_USER\\" + path + " created");
    return parent;
  }

  // Walks the path without creating anything and returns quietly at the first level that is
  // missing. Every level after the first is re-checked with exists_. The final component is looked
  // up by name under the last id, and its subtree is deleted. For "A\B", firstLookup(-1, "A")
  // runs, then lookup("B", id).
  void deleteTree(const std::string& path) {
    std::int64_t current = -1;
    bool root = true;
    std::size_t start = 0;
    while (true) {
      std::int64_t found = 0;
      if (!root) {
        sqlite3_bind_int64(exists_, 1, current);
        if (!scalar(exists_, found)) return;
      }
      const std::size_t slash = path.find('\\', start);
      if (slash == std::string::npos) {
        sqlite3_bind_text(lookup_, 1, path.data() + start, static_cast<int>(path.size() - start),
                          SQLITE_STATIC);
        sqlite3_bind_int64(lookup_, 2, current);
        if (scalar(lookup_, found)) deleteRecursive(found);
        return;
      }
      sqlite3_bind_int64(firstLookup_, 1, current);
      sqlite3_bind_text(firstLookup_, 2, path.data() + start, static_cast<int>(slash - start),
                        SQLITE_STATIC);
      if (!scalar(firstLookup_, found)) return;
      current = found;
      root = false;
      start = slash + 1;
    }
  }

  // Post-order with a stack of its own: each key's children, then its values and row.
  void deleteRecursive(std::int64_t top) {
    struct Level {
      std::int64_t node;
      std::vector<std::int64_t> children;
      std::size_t next = 0;
    };
    // Each Level keeps the child list fetched when it was pushed, with next indexing the child to
    // visit. level is never used after a push_back, which may reallocate. For T0 with C0 to C2,
    // the order is C0, C1, C2 and then T0, each as values first, then row.
    std::vector<Level> stack;
    stack.push_back({top, children(top)});
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next < level.children.size()) {
        const std::int64_t child = level.children[level.next++];
        stack.push_back({child, children(child)});
        continue;
      }
      sqlite3_bind_int64(deleteValues_, 1, level.node);
      step(deleteValues_);
      sqlite3_bind_int64(deleteKey_, 1, level.node);
      step(deleteKey_);
      stack.pop_back();
    }
  }

  std::vector<std::int64_t> children(std::int64_t node) {
    std::vector<std::int64_t> found;
    sqlite3_bind_int64(children_, 1, node);
    int result;
    while ((result = sqlite3_step(children_)) == SQLITE_ROW) {
      // Rows whose node_id is not an integer are skipped.
      if (sqlite3_column_type(children_, 0) == SQLITE_INTEGER) {
        found.push_back(sqlite3_column_int64(children_, 0));
      }
    }
    sqlite3_reset(children_);
    check(result, db_, "children");
    return found;
  }

  sqlite3* db_ = nullptr;
  // lookup_ binds name then parent, while firstLookup_ runs the same query with parent then name.
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* deleteValue_ = nullptr;
  sqlite3_stmt* exists_ = nullptr;
  sqlite3_stmt* firstLookup_ = nullptr;
  sqlite3_stmt* children_ = nullptr;
  sqlite3_stmt* deleteValues_ = nullptr;
  sqlite3_stmt* deleteKey_ = nullptr;
};

}  // namespace

// The existing subtrees of the keys script: Software\Old\T<j> with three children, two
// values each.
void populate(const std::string& file, int keys) {
  // Inserts 'Old' under parent_id 1 inside a transaction that is committed at the end. Each T<j>
  // gets children C0 to C2, and every key gets text values a and b holding 'old value'. That makes
  // four keys and eight values per subtree, all with a zero write time.
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db, "open");
  check(
      sqlite3_exec(db, "BEGIN; INSERT INTO HKEY_CURRENT_USER (parent_id, name) VALUES (1, 'Old');",
                   nullptr, nullptr, nullptr),
      db, "populate");
  const std::int64_t old = sqlite3_last_insert_rowid(db);
  sqlite3_stmt* key = nullptr;
  sqlite3_stmt* value = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO HKEY_CURRENT_USER (parent_id, name, write_time) VALUES (?, ?, "
                     "x'0000000000000000')",
                     -1, &key, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO HKEY_CURRENT_USER_values VALUES (?, ?, 1, 'old value')", -1,
                     &value, nullptr);
  auto addKey = [&](std::int64_t parent, const std::string& name) {
    sqlite3_bind_int64(key, 1, parent);
    sqlite3_bind_text(key, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(key), db, "key");
    sqlite3_reset(key);
    const std::int64_t node = sqlite3_last_insert_rowid(db);
    for (const char* v : {"a", "b"}) {
      sqlite3_bind_int64(value, 1, node);
      sqlite3_bind_text(value, 2, v, -1, SQLITE_STATIC);
      check(sqlite3_step(value), db, "value");
      sqlite3_reset(value);
    }
    return node;
  };
  for (int j = 0; j < subtreesFor(keys); ++j) {
    const std::int64_t tree = addKey(old, std::string("T").append(std::to_string(j)));
    for (int c = 0; c < 3; ++c) addKey(tree, std::string("C").append(std::to_string(c)));
  }
  sqlite3_finalize(key);
  sqlite3_finalize(value);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// A digest of both registry tables without the write times, to show that the store
// and the baseline leave the same rows.
std::uint64_t digest(const std::string& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db, "open");
  // 64-bit FNV-1a: this is the offset basis, and 1099511628211 is the prime.
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char* sql :
       {"SELECT node_id, parent_id, name, length(write_time) FROM HKEY_CURRENT_USER ORDER BY 1",
        "SELECT node_id, name, type, typeof(value), quote(value) FROM HKEY_CURRENT_USER_values "
        "ORDER BY 1, 2"}) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        for (const unsigned char* p = text; p != nullptr && *p != 0; ++p) {
          hash = (hash ^ *p) * 1099511628211ULL;
        }
        // A 0x1F separator after every column keeps column boundaries in the hash. A NULL column
        // adds only the separator, and only write_time's length is hashed, so timestamps never
        // change the digest.
        hash = (hash ^ 0x1f) * 1099511628211ULL;
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return hash;
}

void applyDirectly(const std::string& databaseFile, const std::vector<Section>& sections) {
  Direct direct(databaseFile);
  // A deferred transaction takes no lock until the first statement. If apply throws, COMMIT is
  // skipped and the destructor's close rolls the open transaction back.
  direct.exec("BEGIN DEFERRED TRANSACTION");
  for (const Section& section : sections) direct.apply(section);
  direct.exec("COMMIT TRANSACTION");
}

void warmUpDirectly(const std::string& databaseFile) {
  // Opens the store, prepares every statement and runs a trivial query, then destroys the Direct,
  // paying the setup cost without applying anything.
  Direct(databaseFile).exec("SELECT 1");
}

}  // namespace qvd::bench
