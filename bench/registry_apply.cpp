// Benchmark of the registry store against the same whole job done as directly as its
// rules allow.
//
// The baseline reads the script with a straight byte parser (no regular expressions,
// no UTF-16, no grapheme walks), runs the store's exact statements, each prepared
// once, inside one deferred transaction, and writes every log entry as the log writer
// must: the Logs folder looked up and created, the file opened, appended to and closed
// per entry. Each round runs the store and the baseline back to back, each in a child
// process of its own on a fresh sandbox (the order alternates between rounds), and the
// ratios printed are medians of the per-round ratios.
//
//   registry_apply [--rounds N] [--big-mb M] [--hostile-kib K] [--deep D] [keys ...]
//
// Defaults: 10 rounds (an even number, so that each goes first as often as the
// other, and enough that a slow spell of the machine moves the medians little); keys
// 1000 4000 16000 64000 100000; big values of 15 MB; hostile lines of 64 KiB and
// 256 KiB; key paths 6,250 and 25,000 levels deep.
//
// The targets are judged on the time that passed ("total/base"). Beside it,
// "cpu/base" is the same median ratio of processor time (user and system): on a
// virtual machine whose host now and then takes the processor away, it shows the work
// each side did without those pauses.
//
// Peak memory is the peak resident size of the store's child above its resident size
// just before the timed work (after the script was made and a warm-up run), divided
// by the script's size.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"
#include "Helpers/UtilitiesLog.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Seconds of processor time (user and system) the process has used so far. Time the
// host took the processor away does not count, so this figure shows the work done even
// on a machine whose timings wander.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- Generated scripts

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::vector<std::uint8_t> littleEndian(std::int64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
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

// The existing subtrees that the keys script deletes: one per 20 keys.
int subtreesFor(int keys) {
  return (keys + 19) / 20;
}

// Each key with two string values (one with escaped quotes), an expandString, a
// binary, a dWord and a qWord value, a value deletion every tenth key, and before
// every twentieth key the deletion of an existing subtree.
std::string keysScript(int keys) {
  std::string script = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int i = 0; i < keys; ++i) {
    const std::string n = std::to_string(i);
    if (i % 20 == 0) {
      script += "[-HKEY_CURRENT_USER\\Software\\Old\\T" + std::to_string(i / 20) + "]\r\n\r\n";
    }
    script +=
        "[HKEY_CURRENT_USER\\Software\\Bench\\G" + std::to_string(i / 1000) + "\\Key" + n + "]\r\n";
    script +=
        "\"Path\"=\"/Library/Application Support/Quorvale/Program/Add-in " + n + ".ppam\"\r\n";
    script += "\"Title\"=\"Quorvale \\\"presentations\\\" #" + n + "\"\r\n";
    script += "\"Expand\"=hex(2):" + hexBytes(utf16("%TEMP%\\Quorvale\\" + n)) + "\r\n";
    script +=
        "\"Data\"=hex:" + hexBytes(littleEndian(static_cast<std::int64_t>(i) * 2654435761LL)) +
        "\r\n";
    char dword[16];
    std::snprintf(dword, sizeof dword, "%08x", i % 2);
    script += std::string("\"AutoLoad\"=dword:") + dword + "\r\n";
    script +=
        "\"Stamp\"=hex(b):" + hexBytes(littleEndian(static_cast<std::int64_t>(i) * 1000003 - 500)) +
        "\r\n";
    if (i % 10 == 0) script += "\"Gone\"=-\r\n";
    script += "\r\n";
  }
  return script;
}

// One key with one string value of about `bytes` bytes: Windows paths with doubled
// backslashes, a %TEMP% now and then.
std::string bigStringScript(std::size_t bytes) {
  std::string script = "[HKEY_CURRENT_USER\\Software\\Big]\r\n\"Text\"=\"";
  for (std::size_t i = 0; script.size() < bytes; ++i) {
    script += i % 1000 == 0 ? "%TEMP%\\\\Quorvale\\\\" : "C:\\\\Quorvale\\\\Documents\\\\file ";
    script += std::to_string(i) + ".txt;";
  }
  return script + "\"\r\n";
}

// One key with one binary value written as about `bytes` bytes of hex data.
std::string bigHexScript(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes / 3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return "[HKEY_CURRENT_USER\\Software\\Big]\r\n\"Blob\"=hex:" + hexBytes(data) + "\r\n";
}

// A value line of "@=" pairs, `bytes` long.
std::string pairsScript(std::size_t bytes) {
  std::string line;
  while (line.size() < bytes) line += "@=";
  return "[HKEY_CURRENT_USER\\Software\\Hostile]\r\n" + line + "\r\n";
}

// A string value made of about `bytes` bytes of different variables: %~0%/%~1%/...
std::string variablesScript(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "%~" + std::to_string(i) + "%/";
  return "[HKEY_CURRENT_USER\\Software\\Hostile]\r\n\"Vars\"=\"" + text + "\"\r\n";
}

// The key path Software\Deep\L\L\...\L, `levels` levels below Deep.
std::string deepPath(int levels) {
  std::string path = "HKEY_CURRENT_USER\\Software\\Deep";
  for (int i = 0; i < levels; ++i) path += "\\L";
  return path;
}

// ---- The straight parser

// One value as the database receives it.
struct Value {
  std::string name;
  int type = 0;  // the registry type code; 0 for a value deletion
  std::string text;
  std::int64_t integer = 0;
  std::vector<std::uint8_t> bytes;
};

struct Section {
  bool remove = false;
  std::string path;  // below the hive
  std::vector<Value> values;
};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  std::string text = value != nullptr ? value : "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

// A variable's value: "%NAME%" with the five names of the environment expansion.
std::string expandVariable(std::string variable) {
  const std::string user = environment("USER");
  replaceAll(variable, "%USERNAME%", user);
  replaceAll(variable, "%USERPROFILE%", "/Users/" + user);
  replaceAll(variable, "~", "/Users/" + user);
  const std::string temporary = environment("TMPDIR");
  replaceAll(variable, "%TEMP%", temporary);
  replaceAll(variable, "%TMP%", temporary);
  return variable;
}

// A string value: each distinct variable between percent signs replaced once, the
// slashes of a file URL, doubled backslashes halved. Byte-wise.
std::string expandString(std::string text) {
  if (text.find('%') != std::string::npos) {
    std::vector<std::pair<std::string, std::string>> found;
    std::unordered_set<std::string> seen;
    bool skip = false;
    for (std::size_t from = text.find('%'), to = text.find('%', from + 1); to != std::string::npos;
         from = to, to = text.find('%', from + 1)) {
      if (to == from + 1 || skip) {
        skip = false;
        continue;
      }
      std::string variable = text.substr(from, to - from + 1);
      std::string value = expandVariable(variable);
      if (value == variable) continue;
      if (seen.insert(variable).second) found.emplace_back(std::move(variable), std::move(value));
      skip = true;
    }
    std::string out;
    std::size_t copied = 0;
    for (const auto& [variable, value] : found) {
      const std::size_t at = text.find(variable, copied);
      if (at == std::string::npos) continue;
      out.append(text, copied, at - copied);
      out += value;
      copied = at + variable.size();
    }
    out.append(text, copied);
    text = std::move(out);
  }
  if (text.compare(0, 8, "file:///") == 0 &&
      !(text.size() > 9 && std::isalpha(static_cast<unsigned char>(text[8])) && text[9] == ':')) {
    text.erase(5, 1);
  } else if (text.compare(0, 7, "file://") == 0 && text.size() > 8 &&
             std::isalpha(static_cast<unsigned char>(text[7])) && text[8] == ':') {
    text.insert(7, "/");
  }
  if (text.find("\\\\") != std::string::npos) replaceAll(text, "\\\\", "\\");
  return text;
}

std::vector<std::uint8_t> hexData(std::string_view data) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size() / 3 + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(data.find(',', start), data.size());
    unsigned value = 0;
    bool ok = comma > start;
    for (std::size_t i = start; ok && i < comma; ++i) {
      value = value * 16 + static_cast<unsigned>(hexDigit(data[i]));
      ok = value < 256;
    }
    bytes.push_back(ok ? static_cast<std::uint8_t>(value) : 0);
    if (comma == data.size()) return bytes;
    start = comma + 1;
  }
}

std::string fromUtf16(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = bytes[i] | (bytes[i + 1] << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + ((bytes[i + 2] | (bytes[i + 3] << 8)) - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// A quoted text from `at` (just after its opening quote) up to `end` with every \" as ".
std::string unescaped(std::string_view line, std::size_t at, std::size_t end) {
  std::string text;
  text.reserve(end - at);
  for (std::size_t i = at; i < end; ++i) {
    if (line[i] == '\\' && i + 1 < end && line[i + 1] == '"') ++i;
    text += line[i];
  }
  return text;
}

// Reads one value line (leading blanks skipped); false for a line of no shape.
bool parseValue(std::string_view line, Value& value) {
  std::size_t i = 0;
  if (line[i] == '@') {
    ++i;
  } else {
    const std::size_t open = ++i;
    while (i < line.size() && !(line[i] == '"' && line[i - 1] != '\\')) ++i;
    if (i >= line.size() || i == open) return false;
    value.name = unescaped(line, open, i);
    ++i;
  }
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  if (i < line.size() && line[i] == '-') return true;  // a deletion: type 0
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.rfind('"');
    if (close <= i) return false;
    value.type = 1;
    value.text = expandString(unescaped(line, i + 1, close));
    return true;
  }
  const std::size_t colon = line.find(':', i);
  if (colon == std::string_view::npos || colon == i) return false;
  std::string tag(line.substr(i, colon - i));
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t end = colon + 1;
  while (end < line.size() && (hexDigit(line[end]) >= 0 || line[end] == ',') &&
         !(line[end] >= 'A' && line[end] <= 'F')) {
    ++end;
  }
  const std::string_view data = line.substr(colon + 1, end - colon - 1);
  if (data.empty()) return false;
  if (tag == "hex") {
    value.type = 3;
    value.bytes = hexData(data);
  } else if (tag == "dword") {
    value.type = 4;
    for (const char c : data.substr(0, data.find(',')))
      value.integer = value.integer * 16 + hexDigit(c);
  } else if (tag == "hex(b)") {
    value.type = 11;
    const std::vector<std::uint8_t> bytes = hexData(data);
    if (bytes.size() < 8) throw std::runtime_error("short qword");
    for (int k = 7; k >= 0; --k) {
      value.integer = static_cast<std::int64_t>((static_cast<std::uint64_t>(value.integer) << 8) |
                                                bytes[static_cast<std::size_t>(k)]);
    }
  } else if (tag == "hex(2)") {
    value.type = 2;
    value.text = fromUtf16(hexData(data));
    if (!value.text.empty()) value.text.pop_back();  // the terminating NUL
  } else if (tag == "string") {
    value.type = 1;
    value.text = expandString(std::string(data));
  } else {
    throw std::runtime_error("kind the store does not take: " + tag);
  }
  return true;
}

std::vector<Section> parseStraight(const std::string& script) {
  std::string joinedCopy;
  const std::string* text = &script;
  if (script.find("\\\r\n") != std::string::npos) {
    joinedCopy.reserve(script.size());
    for (std::size_t i = 0; i < script.size();) {
      if (script.compare(i, 3, "\\\r\n") == 0 && i + 3 < script.size() &&
          std::isspace(static_cast<unsigned char>(script[i + 3]))) {
        i += 3;
        while (i < script.size() && std::isspace(static_cast<unsigned char>(script[i]))) ++i;
      } else {
        joinedCopy += script[i++];
      }
    }
    text = &joinedCopy;
  }
  std::vector<Section> sections;
  bool skipping = false;  // a section of another hive
  const std::string_view all(*text);
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = start;
    while (end < all.size() && !(all[end] >= '\n' && all[end] <= '\r')) ++end;
    std::string_view line = all.substr(start, end - start);
    start = end + 1;
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first == line.size()) continue;
    if (line[first] == '[') {
      std::size_t last = line.size();
      while (last > first && isBlank(line[last - 1])) --last;
      if (line[last - 1] != ']' || last - 1 <= first) continue;
      std::string_view name = line.substr(first + 1, last - first - 2);
      Section section;
      while (!name.empty() && name.front() == '-') {
        section.remove = true;
        name.remove_prefix(1);
      }
      constexpr std::string_view hive = "HKEY_CURRENT_USER\\";
      skipping = name.substr(0, hive.size()) != hive;
      if (skipping) continue;
      section.path = std::string(name.substr(hive.size()));
      sections.push_back(std::move(section));
    } else if ((line[first] == '@' || line[first] == '"') && !skipping && !sections.empty()) {
      Value value;
      if (parseValue(line.substr(first), value)) sections.back().values.push_back(std::move(value));
    }
  }
  return sections;
}

// ---- Raw SQLite helpers

void check(int result, sqlite3* db, const char* what) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// The existing subtrees of the keys script: Software\Old\T<j> with three children, two
// values each.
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
// and the baseline leave the same rows.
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

// ---- The direct apply

// The store's statements, each prepared once, and its log entries, each written as
// the log writer must (Logs folder looked up and created, file opened for appending or
// written whole when missing, closed again).
class Direct {
 public:
  explicit Direct(const std::string& file) {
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

  // Every path is taken inside the root, links included (the kernel's own walk with
  // RESOLVE_IN_ROOT), from the root's folder opened once.
  static int openInRoot(const std::string& relative, int flags, mode_t mode = 0) {
    static const int root = ::open(std::getenv("QVD_ROOT"), O_PATH | O_DIRECTORY | O_CLOEXEC);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
  }

  static void log(const std::string& message) {
    const std::string folder = "Users/" + std::string(std::getenv("USER")) + "/Library/Logs";
    const int logs = openInRoot(folder, O_PATH | O_DIRECTORY);
    if (logs >= 0) {
      close(logs);
    } else {
      // Made once, the first time (the sandbox holds no links).
      const std::string host = std::string(std::getenv("QVD_ROOT")) + "/" + folder;
      for (std::size_t slash = host.find('/', 1); slash != std::string::npos;
           slash = host.find('/', slash + 1)) {
        mkdir(host.substr(0, slash).c_str(), 0777);
      }
      mkdir(host.c_str(), 0777);
    }
    const std::string file = folder + "/qvdinstall.log";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char date[40];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &parts);
    const std::string entry = std::string(date) + "  " + message + "\n";
    int fd = openInRoot(file, O_WRONLY | O_APPEND);
    if (fd < 0) fd = openInRoot(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
        static const char digits[] = "0123456789abcdef";
        shown.reserve(value.bytes.size() * 2 + 3);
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
      const std::size_t length = (slash == std::string::npos ? path.size() : slash) - start;
      sqlite3_bind_text(lookup_, 1, path.data() + start, static_cast<int>(length), SQLITE_STATIC);
      sqlite3_bind_int64(lookup_, 2, parent);
      std::int64_t node = 0;
      if (!scalar(lookup_, node)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const double t = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
        const auto stamp = littleEndian(static_cast<std::int64_t>(
            static_cast<std::uint64_t>((t + 11644473600.0) * 10000000.0)));
        sqlite3_bind_int64(insert_, 1, parent);
        sqlite3_bind_text(insert_, 2, path.data() + start, static_cast<int>(length), SQLITE_STATIC);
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
      if (sqlite3_column_type(children_, 0) == SQLITE_INTEGER) {
        found.push_back(sqlite3_column_int64(children_, 0));
      }
    }
    sqlite3_reset(children_);
    check(result, db_, "children");
    return found;
  }

  sqlite3* db_ = nullptr;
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

// ---- One run

struct Run {
  double parse = 0;
  double apply = 0;
  double processor = 0;  // processor seconds of parse and apply
  std::int64_t scriptBytes = 0;
  std::int64_t peakGrowth = 0;
  std::uint64_t rows = 0;  // digest of the tables afterwards
  bool ok = false;
  double total() const { return parse + apply; }
};

qvd::sandbox::SandboxOptions benchSandbox() {
  qvd::sandbox::SandboxOptions options;
  options.addInFolder = false;
  options.applicationsFolder = false;
  options.themesFolder = false;
  return options;
}

// A script and what the database holds before it runs.
struct Work {
  std::function<std::string()> script;
  int populateKeys = 0;  // existing subtrees for the keys script
  std::string setUp;     // a script the store applies first, untimed
};

// The timed part of a run, the same for both sides: `parse(script)`, then
// `apply(parsed)`, each timed, with the processor time of both and the peak memory
// above the resident size just before; what was parsed is released before the
// figures are taken.
template <typename Parse, typename Apply>
void measure(Run& run, const std::string& script, Parse parse, Apply apply) {
  run.scriptBytes = static_cast<std::int64_t>(script.size());
  const std::int64_t before = statusBytes("VmRSS:");
  resetPeak();
  const double processorBefore = processorSeconds();
  auto start = SteadyClock::now();
  {
    auto parsed = parse(script);
    run.parse = secondsSince(start);
    start = SteadyClock::now();
    apply(parsed);
    run.apply = secondsSince(start);
  }
  run.processor = processorSeconds() - processorBefore;
  run.peakGrowth = statusBytes("VmHWM:") - before;
}

// The store on a fresh sandbox: RegFile from the text (parse), then process (apply).
Run runStore(const Work& work) {
  Run run;
  qvd::sandbox::Sandbox sandbox(benchSandbox());
  if (work.populateKeys > 0) populate(sandbox.databaseHostPath(), work.populateKeys);
  if (!work.setUp.empty()) qvd::RegFile(work.setUp).process();
  // Warm-up: ICU's data, SQLite; changes nothing in the database.
  qvd::RegFile warmUp(keysScript(1));
  qvd::RegFile("[-HKEY_CURRENT_USER\\Software\\WarmUp]\r\n").process();
  measure(
      run, work.script(), [](const std::string& script) { return qvd::RegFile(script); },
      [](qvd::RegFile& file) { file.process(); });
  run.rows = digest(sandbox.databaseHostPath());
  run.ok = true;
  return run;
}

// The direct apply of parsed sections, in one deferred transaction.
void applyDirectly(const std::string& databaseFile, const std::vector<Section>& sections) {
  Direct direct(databaseFile);
  direct.exec("BEGIN DEFERRED TRANSACTION");
  for (const Section& section : sections) direct.apply(section);
  direct.exec("COMMIT TRANSACTION");
}

// The baseline on a fresh sandbox: the straight parser, then the direct apply.
Run runBaseline(const Work& work) {
  Run run;
  qvd::sandbox::Sandbox sandbox(benchSandbox());
  const std::string databaseFile = sandbox.databaseHostPath();
  if (work.populateKeys > 0) populate(databaseFile, work.populateKeys);
  if (!work.setUp.empty()) applyDirectly(databaseFile, parseStraight(work.setUp));
  parseStraight(keysScript(1));
  Direct(databaseFile).exec("SELECT 1");
  measure(run, work.script(), parseStraight,
          [&](const std::vector<Section>& sections) { applyDirectly(databaseFile, sections); });
  run.rows = digest(databaseFile);
  run.ok = true;
  return run;
}

// Runs `body` in a child process and reads its result back through a pipe.
Run inChild(const std::function<Run()>& body) {
  int channel[2];
  if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    Run run;
    try {
      run = body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "run failed: %s\n", error.what());
    }
    if (write(channel[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) _exit(3);
    _exit(run.ok ? 0 : 1);
  }
  close(channel[1]);
  Run run;
  if (read(channel[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = Run{};
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double megabytes(std::int64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

const char* verdict(bool ok) {
  return ok ? "ok" : "OVER";
}

// Paired rounds of the store and the baseline on the same work, medians of the
// per-round ratios.
struct Paired {
  double storeParse = 0, storeApply = 0, baseParse = 0, baseApply = 0;  // medians
  double totalRatio = 0, parseRatio = 0, memoryRatio = 0, baselineMemoryRatio = 0;
  double processorRatio = 0;
  std::int64_t scriptBytes = 0;
  bool sameRows = true;
  bool ok = false;
};

Paired paired(const Work& work, int rounds) {
  Paired result;
  std::vector<double> sp, sa, bp, ba, total, processor, parse, memory, baseMemory;
  for (int round = 0; round < rounds; ++round) {
    Run store, base;
    if (round % 2 == 0) {
      store = inChild([&] { return runStore(work); });
      base = inChild([&] { return runBaseline(work); });
    } else {
      base = inChild([&] { return runBaseline(work); });
      store = inChild([&] { return runStore(work); });
    }
    if (!store.ok || !base.ok) return result;
    result.scriptBytes = store.scriptBytes;
    result.sameRows = result.sameRows && store.rows == base.rows;
    sp.push_back(store.parse);
    sa.push_back(store.apply);
    bp.push_back(base.parse);
    ba.push_back(base.apply);
    total.push_back(store.total() / base.total());
    processor.push_back(store.processor / base.processor);
    parse.push_back(store.parse / base.parse);
    memory.push_back(static_cast<double>(store.peakGrowth) /
                     static_cast<double>(store.scriptBytes));
    baseMemory.push_back(static_cast<double>(base.peakGrowth) /
                         static_cast<double>(base.scriptBytes));
  }
  result.storeParse = median(sp);
  result.storeApply = median(sa);
  result.baseParse = median(bp);
  result.baseApply = median(ba);
  result.totalRatio = median(total);
  result.processorRatio = median(processor);
  result.parseRatio = median(parse);
  result.memoryRatio = median(memory);
  result.baselineMemoryRatio = median(baseMemory);
  result.ok = true;
  return result;
}

// Seconds of the store and of the baseline on `work` (parse and apply), each the
// median of `rounds` runs.
std::pair<double, double> seconds(const Work& work, int rounds) {
  std::vector<double> store, base;
  for (int round = 0; round < rounds; ++round) {
    const Run ours = inChild([&] { return runStore(work); });
    const Run theirs = inChild([&] { return runBaseline(work); });
    if (!ours.ok || !theirs.ok) return {-1, -1};
    store.push_back(ours.total());
    base.push_back(theirs.total());
  }
  return {median(store), median(base)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int rounds = 10;
  double bigMegabytes = 15;
  std::size_t hostileKib = 64;
  int deep = 6250;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--big-mb" && i + 1 < argc) {
      bigMegabytes = std::atof(argv[++i]);
    } else if (arg == "--hostile-kib" && i + 1 < argc) {
      hostileKib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--deep" && i + 1 < argc) {
      deep = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {1000, 4000, 16000, 64000, 100000};
  bool ok = true;

  std::printf(
      "Registry store against the same job done directly (straight parser, exact statements,\n"
      "log entry opened, written and closed each time); medians of per-round ratios.\n\n");
  std::printf("%-22s %7s %9s %9s %9s %9s %7s %7s %7s %8s %8s %5s\n", "script", "MB", "parse s",
              "apply s", "b.parse", "b.apply", "total/", "cpu/", "parse/", "peak+/", "b.peak+/",
              "same");
  std::printf("%-22s %7s %9s %9s %9s %9s %7s %7s %7s %8s %8s %5s\n", "", "", "store", "store",
              "baseline", "baseline", "base", "base", "base", "script", "script", "rows");
  struct Line {
    std::string name;
    Paired p;
    bool keys;
  };
  std::vector<Line> lines;
  const auto report = [&](const std::string& name, const Work& work, bool keys) {
    const Paired p = paired(work, rounds);
    if (!p.ok) {
      std::printf("%-22s failed\n", name.c_str());
      ok = false;
      return;
    }
    std::printf("%-22s %7.2f %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %7.2f %8.2f %8.2f %5s\n",
                name.c_str(), megabytes(p.scriptBytes), p.storeParse, p.storeApply, p.baseParse,
                p.baseApply, p.totalRatio, p.processorRatio, p.parseRatio, p.memoryRatio,
                p.baselineMemoryRatio, p.sameRows ? "yes" : "NO");
    std::fflush(stdout);
    ok = ok && p.sameRows;
    lines.push_back({name, p, keys});
  };
  for (const int keys : sizes) {
    Work work;
    work.script = [keys] { return keysScript(keys); };
    work.populateKeys = keys;
    report(std::to_string(keys) + " keys", work, true);
  }
  const auto bigBytes = static_cast<std::size_t>(bigMegabytes * 1024 * 1024);
  report("one big string value", Work{[bigBytes] { return bigStringScript(bigBytes); }, 0, ""},
         false);
  report("one big hex value", Work{[bigBytes] { return bigHexScript(bigBytes); }, 0, ""}, false);

  std::printf(
      "\nTargets: total/base <= 1.15 (keys scripts); parse/base <= 2.00; "
      "peak+/script <= 8.00\n");
  for (const Line& line : lines) {
    std::printf("%-22s", line.name.c_str());
    if (line.keys) {
      std::printf(" total/base %.2f %-4s", line.p.totalRatio, verdict(line.p.totalRatio <= 1.15));
      ok = ok && line.p.totalRatio <= 1.15;
    } else {
      std::printf(" total/base %.2f %-4s", line.p.totalRatio, "-");
    }
    std::printf("  parse/base %.2f %-4s  peak+/script %.2f %s\n", line.p.parseRatio,
                verdict(line.p.parseRatio <= 2.0), line.p.memoryRatio,
                verdict(line.p.memoryRatio <= 8.0));
    ok = ok && line.p.parseRatio <= 2.0 && line.p.memoryRatio <= 8.0;
  }

  // Growth on hostile shapes: the store alone, the whole job, at one size and at four
  // times that size.
  std::printf(
      "\nHostile shapes, the store's parse and apply (target: 4x the size <= 4.5x the "
      "time)\n");
  const auto growth = [&](const std::string& name, const std::function<Work(std::size_t)>& make,
                          std::size_t size, const char* unit) {
    const auto [small, smallBase] = seconds(make(size), 5);
    const auto [large, largeBase] = seconds(make(4 * size), 5);
    if (small < 0 || large < 0) {
      std::printf("%-42s failed\n", name.c_str());
      ok = false;
      return;
    }
    const double ratio = large / small;
    std::printf("%-42s %6zu %s %7.3f s  %6zu %s %7.3f s  %5.2fx %-4s  baseline %5.2fx\n",
                name.c_str(), size, unit, small, 4 * size, unit, large, ratio,
                verdict(ratio <= 4.5), largeBase / smallBase);
    std::fflush(stdout);
    ok = ok && ratio <= 4.5;
  };
  const std::size_t hostileBytes = hostileKib * 1024;
  growth(
      "a value line of \"@=\" pairs",
      [](std::size_t kib) {
        return Work{[kib] { return pairsScript(kib * 1024); }, 0, ""};
      },
      hostileBytes / 1024, "KiB");
  growth(
      "a string value of different %variables%",
      [](std::size_t kib) {
        return Work{[kib] { return variablesScript(kib * 1024); }, 0, ""};
      },
      hostileBytes / 1024, "KiB");
  growth(
      "deleting a key by its deep path",
      [](std::size_t levels) {
        const std::string path = deepPath(static_cast<int>(levels));
        return Work{[path] { return "[-" + path + "]\r\n"; }, 0, "[" + path + "]\r\n"};
      },
      static_cast<std::size_t>(deep), "levels");
  growth(
      "creating a key by its deep path",
      [](std::size_t levels) {
        const std::string path = deepPath(static_cast<int>(levels));
        return Work{[path] { return "[" + path + "]\r\n"; }, 0, ""};
      },
      static_cast<std::size_t>(deep), "levels");
  return ok ? 0 : 1;
}
