// Benchmark of the registry store: parses and applies generated registry scripts of
// growing size to a sandbox database with Office's tables, and does the same work
// as directly as possible beside it (the same SQL statements, each prepared once,
// and the same log lines, on SQLite's C interface and POSIX). Prints per size the
// parse time, the apply time, the direct time and the peak memory, then the ratios.
//
//   registry_apply [--runs N] [keys ...]   default: 3 runs; 1000 4000 16000 64000 100000
//
// Each size runs in a child process of its own so that its peak memory is its own;
// with several runs the shortest times (and the smallest peak) of each size count.
// "peak+" is the peak resident size above the resident size just before the script
// is generated (after a warm-up run of the store); "peak" is the process's own peak.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"
#include "Utilities.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// ---- The generated work

// One value of a key section: its script line and what the database receives.
struct Value {
  Value(std::string n, int t, std::string s = "")
      : name(std::move(n)), type(t), text(std::move(s)) {}
  std::string name;
  int type = 0;  // the registry type code; 0 for a value deletion
  std::string text;
  std::int64_t integer = 0;
  std::vector<std::uint8_t> bytes;
  std::string line;
};

struct Section {
  bool remove = false;
  std::string path;  // below the hive
  std::vector<Value> values;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : ",%02x", bytes[i]);
    text += digits;
  }
  return text;
}

std::vector<std::uint8_t> littleEndian(std::int64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  return bytes;
}

std::vector<std::uint8_t> utf16(const std::string& ascii) {
  std::vector<std::uint8_t> bytes;
  for (const char c : ascii) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The existing subtrees that the scripts delete: one per 20 keys.
int subtreesFor(int keys) {
  return (keys + 19) / 20;
}

// Calls `emit` for every section of the script of `keys` keys, in script order:
// each key with two string values, an expandString, a binary, a dWord and a qWord
// value (and a value deletion every tenth key), and before every twentieth key the
// deletion of an existing subtree.
void forEachSection(int keys, const std::function<void(const Section&)>& emit) {
  for (int i = 0; i < keys; ++i) {
    const std::string n = std::to_string(i);
    if (i % 20 == 0) emit(Section{true, "Software\\Old\\T" + std::to_string(i / 20), {}});
    Section section{false, "Software\\Bench\\G" + std::to_string(i / 1000) + "\\Key" + n, {}};
    Value path{"Path", 1, "/Library/Application Support/Quorvale/Program/Add-in " + n + ".ppam"};
    path.line = "\"Path\"=\"" + path.text + "\"";
    Value title{"Title", 1, "Quorvale \"presentations\" #" + n};
    title.line = "\"Title\"=\"Quorvale \\\"presentations\\\" #" + n + "\"";
    Value expand{"Expand", 2, "%TEMP%\\Quorvale\\" + n};
    expand.line = "\"Expand\"=hex(2):" + hex(utf16(expand.text));
    Value data{"Data", 3};
    data.bytes = littleEndian(static_cast<std::int64_t>(i) * 2654435761LL);
    data.line = "\"Data\"=hex:" + hex(data.bytes);
    Value flags{"AutoLoad", 4};
    flags.integer = i % 2;
    char dword[32];
    std::snprintf(dword, sizeof dword, "%08" PRIx64, flags.integer);
    flags.line = std::string("\"AutoLoad\"=dword:") + dword;
    Value stamp{"Stamp", 11};
    stamp.integer = static_cast<std::int64_t>(i) * 1000003 - 500;
    stamp.line = "\"Stamp\"=hex(b):" + hex(littleEndian(stamp.integer));
    section.values = {path, title, expand, data, flags, stamp};
    if (i % 10 == 0) {
      Value gone{"Gone", 0};
      gone.line = "\"Gone\"=-";
      section.values.push_back(gone);
    }
    emit(section);
  }
}

std::string scriptFor(int keys) {
  std::string script = "Windows Registry Editor Version 5.00\r\n\r\n";
  forEachSection(keys, [&](const Section& section) {
    script +=
        std::string(section.remove ? "[-" : "[") + "HKEY_CURRENT_USER\\" + section.path + "]\r\n";
    for (const Value& value : section.values) script += value.line + "\r\n";
    script += "\r\n";
  });
  return script;
}

// ---- Raw SQLite helpers

void check(int result, sqlite3* db, const char* what) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// The existing subtrees: Software\Old\T<j> with three children, two values each.
void populate(const std::string& file, int keys) {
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
// and the direct baseline leave the same rows.
std::uint64_t digest(const std::string& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db, "open");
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
        hash = (hash ^ 0x1f) * 1099511628211ULL;
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return hash;
}

// ---- The direct baseline

// The store's statements, each prepared once, and its log lines, written per line
// as the log writer does (folder made, file opened, appended, closed).
class Direct {
 public:
  Direct(const std::string& file, std::string logFolder) : logFolder_(std::move(logFolder)) {
    logFile_ = logFolder_ + "/qvdinstall.log";
    check(sqlite3_open_v2(
              file.c_str(), &db_,
              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
              nullptr),
          db_, "open");
    sqlite3_busy_timeout(db_, 30000);
    lookup_ = prepare("  SELECT node_id FROM HKEY_CURRENT_USER\n  WHERE name=? AND parent_id=?");
    insert_ = prepare(
        "  INSERT INTO HKEY_CURRENT_USER (parent_id, name, write_time)\n  VALUES (?, ?, ?)");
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
  ~Direct() {
    for (sqlite3_stmt* s : {lookup_, insert_, upsert_, deleteValue_, exists_, firstLookup_,
                            children_, deleteValues_, deleteKey_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }

  // One log entry as the baseline writes it.
  void log(const std::string& message) {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    char date[40];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &parts);
    const std::string entry = std::string(date) + "  " + message + "\n";
    mkdir(logFolder_.c_str(), 0777);
    const int fd = open(logFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (write(fd, entry.data(), entry.size()) < 0) {
      // Ignored, as the log writer ignores it.
    }
    close(fd);
  }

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
        shown = "x'";
        char digits[3];
        for (const std::uint8_t b : value.bytes) {
          std::snprintf(digits, sizeof digits, "%02x", b);
          shown += digits;
        }
        shown += "'";
      } else {
        sqlite3_bind_int64(upsert_, 4, value.integer);
        shown = std::to_string(value.integer);
      }
      sqlite3_bind_int64(upsert_, 5, node);
      step(upsert_);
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

  std::int64_t createKey(const std::string& path) {
    std::int64_t parent = -1;
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('\\', start);
      const std::string component = path.substr(start, slash - start);
      sqlite3_bind_text(lookup_, 1, component.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(lookup_, 2, parent);
      std::int64_t node = 0;
      if (!scalar(lookup_, node)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const double t = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        const auto stamp = littleEndian(static_cast<std::int64_t>(
            static_cast<std::uint64_t>((t + 11644473600.0) * 10000000.0)));
        sqlite3_bind_int64(insert_, 1, parent);
        sqlite3_bind_text(insert_, 2, component.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert_, 3, stamp.data(), 8, SQLITE_STATIC);
        step(insert_);
        node = sqlite3_last_insert_rowid(db_);
      }
      parent = node;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    log("HKEY_CURRENT_USER\\" + path + " created");
    return parent;
  }

  void deleteTree(const std::string& path) {
    std::int64_t current = -1;
    bool root = true;
    std::string rest = path;
    while (true) {
      std::int64_t found = 0;
      if (!root) {
        sqlite3_bind_int64(exists_, 1, current);
        if (!scalar(exists_, found)) return;
      }
      const std::size_t slash = rest.find('\\');
      if (slash == std::string::npos) {
        sqlite3_bind_text(lookup_, 1, rest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(lookup_, 2, current);
        if (scalar(lookup_, found)) deleteRecursive(found);
        return;
      }
      const std::string first = rest.substr(0, slash);
      sqlite3_bind_int64(firstLookup_, 1, current);
      sqlite3_bind_text(firstLookup_, 2, first.c_str(), -1, SQLITE_STATIC);
      if (!scalar(firstLookup_, found)) return;
      current = found;
      root = false;
      rest = rest.substr(slash + 1);
    }
  }

  void deleteRecursive(std::int64_t node) {
    std::vector<std::int64_t> children;
    sqlite3_bind_int64(children_, 1, node);
    int result;
    while ((result = sqlite3_step(children_)) == SQLITE_ROW) {
      if (sqlite3_column_type(children_, 0) == SQLITE_INTEGER) {
        children.push_back(sqlite3_column_int64(children_, 0));
      }
    }
    sqlite3_reset(children_);
    check(result, db_, "children");
    for (const std::int64_t child : children) deleteRecursive(child);
    sqlite3_bind_int64(deleteValues_, 1, node);
    step(deleteValues_);
    sqlite3_bind_int64(deleteKey_, 1, node);
    step(deleteKey_);
  }

  sqlite3* db_ = nullptr;
  std::string logFolder_;
  std::string logFile_;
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

// ---- Memory

// A "VmXXX:" figure of /proc/self/status in bytes.
std::int64_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
  }
  return 0;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// ---- One size

struct Result {
  int keys = 0;
  std::int64_t scriptBytes = 0;
  double parse = 0;
  double apply = 0;
  double direct = 0;
  std::int64_t peakGrowth = 0;  // peak resident size above the size before the script,
                                // after a warm-up
  std::int64_t peak = 0;        // peak resident size of the process
  bool sameRows = false;
  bool ok = false;
};

qvd::sandbox::SandboxOptions benchSandbox() {
  qvd::sandbox::SandboxOptions options;
  options.addInFolder = false;
  options.applicationsFolder = false;
  options.themesFolder = false;
  return options;
}

Result runSize(int keys) {
  Result result;
  result.keys = keys;
  std::uint64_t storeDigest = 0;
  {
    qvd::sandbox::Sandbox sandbox(benchSandbox());
    populate(sandbox.databaseHostPath(), keys);
    // Warm-up: the libraries' one-time set-up (ICU's data and patterns, SQLite) is no
    // part of what the script costs. Changes nothing in the database.
    qvd::RegFile warmUpParse(scriptFor(1));
    qvd::RegFile("[-HKEY_CURRENT_USER\\Software\\WarmUp]\r\n").process();
    const std::int64_t before = statusBytes("VmRSS:");
    resetPeak();
    {
      const std::string script = scriptFor(keys);
      result.scriptBytes = static_cast<std::int64_t>(script.size());
      auto start = SteadyClock::now();
      qvd::RegFile file(script);
      result.parse = secondsSince(start);
      start = SteadyClock::now();
      file.process();
      result.apply = secondsSince(start);
    }
    result.peak = statusBytes("VmHWM:");
    result.peakGrowth = result.peak - before;
    storeDigest = digest(sandbox.databaseHostPath());
  }
  {
    qvd::sandbox::Sandbox sandbox(benchSandbox());
    populate(sandbox.databaseHostPath(), keys);
    const std::string logs = sandbox.host(sandbox.home() + "/Library/Logs");
    const auto start = SteadyClock::now();
    {
      Direct direct(sandbox.databaseHostPath(), logs);
      direct.exec("BEGIN DEFERRED TRANSACTION");
      forEachSection(keys, [&](const Section& section) { direct.apply(section); });
      direct.exec("COMMIT TRANSACTION");
    }
    result.direct = secondsSince(start);
    result.sameRows = digest(sandbox.databaseHostPath()) == storeDigest;
  }
  result.ok = true;
  return result;
}

// Runs one size in a child process and reads its result back through a pipe.
Result runInChild(int keys) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Result result;
    try {
      result = runSize(keys);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%d keys: %s\n", keys, error.what());
    }
    if (write(channel[1], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(3);
    _exit(result.ok ? 0 : 1);
  }
  close(channel[1]);
  Result result;
  if (read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    result = Result{};
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

// Microseconds per log entry: the store's log writer, then the baseline's.
std::pair<double, double> logLineCosts() {
  constexpr int kLines = 20000;
  const std::string message =
      "HKEY_CURRENT_USER\\Software\\Bench\\G1\\Key1234\\Path set to /Library/x.ppam";
  qvd::sandbox::Sandbox sandbox(benchSandbox());
  auto start = SteadyClock::now();
  for (int i = 0; i < kLines; ++i) qvd::Utilities::log(message);
  const double store = secondsSince(start) * 1e6 / kLines;
  Direct direct(sandbox.databaseHostPath(), sandbox.host(sandbox.home() + "/Library/Logs"));
  start = SteadyClock::now();
  for (int i = 0; i < kLines; ++i) direct.log(message);
  const double baseline = secondsSince(start) * 1e6 / kLines;
  return {store, baseline};
}

double megabytes(std::int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000, 4000, 16000, 64000, 100000};

  std::printf("Registry script apply benchmark: %d values per key, %s; best of %d runs\n", 6,
              "a subtree deletion per 20 keys, a value deletion per 10 keys", runs);
  std::printf("%8s %10s %9s %9s %9s %8s %10s %10s %7s %5s\n", "keys", "script MB", "parse s",
              "apply s", "direct s", "apply/", "peak+ MB", "peak+/", "peak MB", "same");
  std::printf("%8s %10s %9s %9s %9s %8s %10s %10s %7s %5s\n", "", "", "", "", "", "direct", "",
              "script", "", "rows");
  std::vector<Result> results;
  bool ok = true;
  for (const int keys : sizes) {
    Result r = runInChild(keys);
    for (int run = 1; run < runs && r.ok; ++run) {
      const Result again = runInChild(keys);
      if (!again.ok) {
        r.ok = false;
        break;
      }
      r.parse = std::min(r.parse, again.parse);
      r.apply = std::min(r.apply, again.apply);
      r.direct = std::min(r.direct, again.direct);
      r.peakGrowth = std::min(r.peakGrowth, again.peakGrowth);
      r.peak = std::min(r.peak, again.peak);
      r.sameRows = r.sameRows && again.sameRows;
    }
    if (!r.ok) {
      std::printf("%8d failed\n", keys);
      ok = false;
      continue;
    }
    results.push_back(r);
    std::printf("%8d %10.2f %9.3f %9.3f %9.3f %8.2f %10.1f %10.2f %7.1f %5s\n", r.keys,
                megabytes(r.scriptBytes), r.parse, r.apply, r.direct, r.apply / r.direct,
                megabytes(r.peakGrowth), static_cast<double>(r.peakGrowth) / r.scriptBytes,
                megabytes(r.peak), r.sameRows ? "yes" : "NO");
    std::fflush(stdout);
    ok = ok && r.sameRows;
  }

  // The log writer is measured apart: each entry costs it more than the baseline's
  // open, append and close. Without that difference the store's own share shows.
  const auto [storeLine, directLine] = logLineCosts();
  std::printf("\nLog entry: %.1f us through the log writer, %.1f us direct (%.2fx)\n", storeLine,
              directLine, storeLine / directLine);

  std::printf(
      "\nTargets: apply/direct <= 1.50; 4x the script <= 4.50x the time; "
      "peak+/script < 10\n");
  for (const Result& r : results) {
    const double lines = 7.0 * r.keys + subtreesFor(r.keys);
    const double ownApply = r.apply - lines * (storeLine - directLine) * 1e-6;
    std::printf(
        "%8d keys: apply/direct %.2f %s (%.2f with log entries at the direct cost), "
        "peak+/script %.2f %s\n",
        r.keys, r.apply / r.direct, r.apply / r.direct <= 1.5 ? "ok" : "OVER", ownApply / r.direct,
        static_cast<double>(r.peakGrowth) / r.scriptBytes,
        r.peakGrowth < 10 * r.scriptBytes ? "ok" : "OVER");
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    for (std::size_t j = i + 1; j < results.size(); ++j) {
      if (results[j].keys != 4 * results[i].keys) continue;
      const double parse = results[j].parse / results[i].parse;
      const double apply = results[j].apply / results[i].apply;
      std::printf("%8d -> %d keys (4x): parse %.2fx %s, apply %.2fx %s\n", results[i].keys,
                  results[j].keys, parse, parse <= 4.5 ? "ok" : "OVER", apply,
                  apply <= 4.5 ? "ok" : "OVER");
    }
  }
  return ok ? 0 : 1;
}
