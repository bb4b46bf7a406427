// SQLite helpers of the tests: a scratch folder, a plain connection of the test's own
// for setting up and inspecting a database behind the store's back, and another
// connection that holds a lock until the test lets it go.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace qvd::doubles {

// A fresh temporary folder, removed with everything in it at the end of the scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvd-db-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A plain SQLite connection of the test's own (not the store's layer). Every failure
// throws std::runtime_error. One thread at a time.
class RawConnection {
 public:
  // A value bound to a "?" of a statement, in order.
  using Parameter = std::variant<std::int64_t, std::string>;
  // A result row, each column as SQLite's text of it ("" for NULL).
  using Row = std::vector<std::string>;

  // Opens the database at a host path with sqlite3_open_v2's `flags` (by default
  // read-write, created when missing).
  explicit RawConnection(const std::string& path,
                         int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db_);
      throw std::runtime_error("cannot open " + path);
    }
  }
  ~RawConnection() { sqlite3_close_v2(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Runs SQL (several statements allowed).
  void exec(const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    if (result != SQLITE_OK) throw std::runtime_error("SQL failed: " + text + " in " + sql);
  }

  // Every row of a query as "a|b|c" lines, NULL written as "NULL", blobs as hex.
  std::string query(const std::string& sql) {
    std::string rows;
    forEachRow(sql, {}, [&](sqlite3_stmt* statement) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) rows += "|";
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL:
            rows += "NULL";
            break;
          case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(statement, i));
            rows += "x'";
            for (int b = 0; b < sqlite3_column_bytes(statement, i); ++b) {
              static const char* digits = "0123456789abcdef";
              rows += digits[bytes[b] >> 4];
              rows += digits[bytes[b] & 15];
            }
            rows += "'";
            break;
          }
          default:
            rows += reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        }
      }
      rows += "\n";
    });
    return rows;
  }

  // Every row of one statement with `parameters` bound to its "?"s in order.
  std::vector<Row> rows(const std::string& sql, const std::vector<Parameter>& parameters) {
    std::vector<Row> result;
    forEachRow(sql, parameters, [&](sqlite3_stmt* statement) {
      Row& row = result.emplace_back();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    });
    return result;
  }

  // Both registry tables, in node order: the state a script must leave or restore.
  std::string registryState() {
    return query(
               "SELECT node_id, parent_id, name, typeof(write_time) FROM HKEY_CURRENT_USER "
               "ORDER BY node_id") +
           "--\n" +
           query(
               "SELECT node_id, name, type, typeof(value), value FROM HKEY_CURRENT_USER_values "
               "ORDER BY node_id, name");
  }

  sqlite3* handle() const { return db_; }

 private:
  // Prepares one statement, binds `parameters` and calls `onRow` with the statement
  // at each row.
  template <class F>
  void forEachRow(const std::string& sql, const std::vector<Parameter>& parameters, F onRow) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db_));
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      const int bound =
          std::holds_alternative<std::int64_t>(parameters[i])
              ? sqlite3_bind_int64(statement, index, std::get<std::int64_t>(parameters[i]))
              : sqlite3_bind_text(statement, index, std::get<std::string>(parameters[i]).c_str(),
                                  -1, SQLITE_TRANSIENT);
      if (bound != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw std::runtime_error(std::string("bind failed: ") + sqlite3_errmsg(db_));
      }
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) onRow(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) {
      throw std::runtime_error(std::string("step failed: ") + sqlite3_errmsg(db_));
    }
  }

  sqlite3* db_ = nullptr;
};

// Another connection that runs `begin` (which takes a lock, for example "BEGIN
// EXCLUSIVE TRANSACTION; INSERT ...") on a thread of its own and commits when told
// to: release() commits now, releaseAfter() once that much time has passed from the
// call, the destructor at the latest. The constructor returns once the lock is taken.
// A test never counts on how long the lock lasts: a loaded machine may keep either
// thread off the processor for any time.
class LockHolder {
 public:
  LockHolder(const std::string& path, const std::string& begin)
      : thread_([this, path, begin] {
          RawConnection other(path);
          other.exec(begin);
          std::unique_lock lock(mutex_);
          locked_ = true;
          changed_.notify_all();
          while (!released_) {
            if (!releaseAt_) {
              changed_.wait(lock);
            } else if (changed_.wait_until(lock, *releaseAt_) == std::cv_status::timeout) {
              break;
            }
          }
          lock.unlock();
          other.exec("COMMIT TRANSACTION");
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return locked_; });
  }
  ~LockHolder() {
    release();
    thread_.join();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void releaseAfter(std::chrono::milliseconds delay) {
    const std::lock_guard lock(mutex_);
    releaseAt_ = std::chrono::steady_clock::now() + delay;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool locked_ = false;
  bool released_ = false;
  std::optional<std::chrono::steady_clock::time_point> releaseAt_;
  std::thread thread_;  // last: it starts once the members above exist
};

}  // namespace qvd::doubles
