// A thin layer over SQLite 3's C interface: one connection, its transactions,
// statements with positional values, scalar queries and readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Posix/Descriptor.h"
#include "Registry/DatabaseError.h"
#include "Registry/DatabaseValue.h"

struct sqlite3_stmt;

namespace qvd {

// How a transaction begins: "BEGIN DEFERRED TRANSACTION" takes no lock until the
// first statement needs one.
enum class TransactionKind { deferred };

namespace detail {
struct Connection;
struct CachedStatement;
}  // namespace detail

// The rows of one query, read one at a time. Holds the statement, and through it the
// connection's statement, until its last row has been read or it is destroyed;
// then the statement ends. Use it on the thread that made it.
class DatabaseReader {
 public:
  using Row = std::vector<std::optional<DatabaseValue>>;

  DatabaseReader(DatabaseReader&& other) noexcept;
  DatabaseReader& operator=(DatabaseReader&& other) noexcept;
  DatabaseReader(const DatabaseReader&) = delete;
  DatabaseReader& operator=(const DatabaseReader&) = delete;
  ~DatabaseReader();

  // The next row, each column absent where it is NULL; no row after the last.
  // A failed step throws DatabaseError and ends the reader.
  std::optional<Row> nextRow();

 private:
  friend class Database;
  DatabaseReader(std::shared_ptr<detail::Connection> connection, sqlite3_stmt* statement,
                 detail::CachedStatement* cached);
  void release() noexcept;

  std::shared_ptr<detail::Connection> connection_;
  sqlite3_stmt* statement_ = nullptr;
  detail::CachedStatement* cached_ = nullptr;
};

// One connection to an SQLite database file, opened read-write (created when
// missing) in the serialized threading mode. Every failure throws DatabaseError.
// The connection keeps each SQL text's prepared statement for reuse until it is
// closed; calls on one Database are serialised by its own lock. The destructor
// closes a connection that is still open.
class Database {
 public:
  // The values of a statement's "?" markers, in order. A text or bytes parameter is
  // read during the call only.
  using Parameters = std::initializer_list<DatabaseParameter>;

  // Opens the file at the host path `path` with SQLITE_OPEN_READWRITE |
  // SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX. A failure leaves
  // nothing open.
  static std::unique_ptr<Database> open(const std::string& path);
  // Opens the file `name` in the folder held open as `folder` (a descriptor the
  // connection takes over), with the same flags: the file and its journal are
  // opened, checked and removed by name in that folder only, and a link at either is
  // never followed. A failure leaves nothing open.
  static std::unique_ptr<Database> openInFolder(platform::Descriptor folder,
                                                const std::string& name);
  // What open() throws for a file it cannot reach: the engine's "unable to open
  // database file" with its code (SQLITE_CANTOPEN).
  static DatabaseError cannotOpenError();

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A statement that meets another connection's lock is retried for up to `timeout`
  // wherever the engine can wait, then fails with the busy error.
  void setBusyTimeout(std::chrono::milliseconds timeout);

  // "BEGIN <kind> TRANSACTION", the body, "COMMIT TRANSACTION". When the body or the
  // commit throws, "ROLLBACK TRANSACTION" runs and that error is passed on; when
  // the rollback fails too, its error is passed on instead. A failing begin is
  // passed on without a rollback. When the engine has already rolled the
  // transaction back by itself, no rollback is run and the first error passes on.
  void runTransaction(TransactionKind kind, const std::function<void()>& body);

  // Inside a transaction that has not read or written yet: takes the database's
  // write lock now by running `noChangeWrite`, a write statement that changes no row
  // (for example "DELETE FROM t WHERE 0"), so that another connection's write is
  // waited for as long as the busy timeout allows. Later in a transaction that has
  // read, the engine cannot wait for another writer (that could deadlock) and fails
  // the first write at once. When the wait runs out, the busy error is passed on;
  // any other failure (a missing table, a read-only file) is left for the
  // transaction's own statements to meet, unless it ended the transaction.
  void lockForWriting(const std::string& noChangeWrite);

  // Runs the statement to completion.
  void executeNonQuery(const std::string& sql, Parameters values = {});
  // The first column of the first row; absent without a row or when it is NULL.
  std::optional<DatabaseValue> executeScalar(const std::string& sql, Parameters values = {});
  // The reader keeps copies of the texts and bytes bound.
  DatabaseReader executeReader(const std::string& sql, Parameters values = {});

  std::int64_t lastInsertedRowId() const;
  // Rows inserted, changed or deleted by the last such statement that completed.
  std::int64_t rowsAffected() const;
  // Whether a transaction is open on this connection.
  bool inTransaction() const;

  // Closes the connection; a reader still alive keeps only its own statement until
  // it goes. Closing twice does nothing.
  void close() noexcept;

 private:
  explicit Database(std::shared_ptr<detail::Connection> connection);

  std::shared_ptr<detail::Connection> connection_;
};

}  // namespace qvd
