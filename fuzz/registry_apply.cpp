// Fuzzes parsing and applying a registry script to Office's registry database in a
// sandbox. A script that fails leaves the database file exactly as it was; one that
// succeeds leaves a database that passes SQLite's integrity check, with every key's
// parent and every value's key in place. The database goes back to its starting
// state after each input.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "Platform/Error.h"
#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"

namespace {

namespace fs = std::filesystem;

// Keys and values in place before each input, so that deletions find something.
constexpr const char* kStartingScript =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\qvdMacOS]\n"
    "\"AutoLoad\"=dword:00000001\n"
    "\"Path\"=\"/Library/Application Support/Quorvale/Program/qvdMacOS.ppam\"\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\qvdMacOS\\Sub]\n"
    "\"bin\"=hex:01,02,03\n"
    "\"q\"=hex(b):01,00,00,00,00,00,00,00\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\n"
    "@=\"default\"\n";

std::unique_ptr<qvd::sandbox::Sandbox> sandbox;
std::string startingBytes;

std::string bytesOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The first column of the first row of `sql` as text, "" without a row.
std::string scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  std::string result;
  const int stepped = sqlite3_step(statement);
  if (stepped == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  FUZZ_CHECK(stepped == SQLITE_ROW || stepped == SQLITE_DONE, sqlite3_errmsg(db));
  return result;
}

void checkSoundDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, path);
  FUZZ_CHECK(scalar(db, "PRAGMA integrity_check") == "ok", "integrity check");
  FUZZ_CHECK(
      scalar(db,
             "SELECT count(*) FROM HKEY_CURRENT_USER k WHERE parent_id != -1 AND NOT "
             "EXISTS (SELECT 1 FROM HKEY_CURRENT_USER p WHERE p.node_id = k.parent_id)") == "0",
      "a key without its parent");
  FUZZ_CHECK(scalar(db,
                    "SELECT count(*) FROM HKEY_CURRENT_USER_values v WHERE NOT EXISTS "
                    "(SELECT 1 FROM HKEY_CURRENT_USER k WHERE k.node_id = v.node_id)") == "0",
             "a value without its key");
  sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the host offers it: a commit's writes to the disk cost more
  // than all the rest of an input.
  if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  sandbox = std::make_unique<qvd::sandbox::Sandbox>();
  setenv("TMPDIR", "/tmp/", 1);
  qvd::RegFile(kStartingScript).process();
  startingBytes = bytesOf(sandbox->databaseHostPath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<qvd::RegFile> file;
  try {
    file = std::make_unique<qvd::RegFile>(script);
  } catch (const qvd::platform::Error&) {
    return 0;  // refused while parsing: nothing to apply
  }

  const std::string database = sandbox->databaseHostPath();
  bool applied = true;
  std::string failure;
  try {
    file->process();
  } catch (const qvd::platform::Error& error) {
    applied = false;
    failure = error.description();
  }
  FUZZ_CHECK(!fs::exists(database + "-journal"), "a journal left behind");
  if (applied) {
    checkSoundDatabase(database);
    std::ofstream(database, std::ios::binary | std::ios::trunc) << startingBytes;
  } else {
    FUZZ_CHECK(bytesOf(database) == startingBytes,
               "a failed script changed the database: " + failure);
  }
  std::error_code ignored;
  fs::remove(sandbox->logHostPath(), ignored);
  return 0;
}
