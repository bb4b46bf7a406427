#include "Registry/Database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Registry/HeldFolderFiles.h"

namespace qvd {

namespace detail {

// A prepared statement kept by the connection for its SQL text. `inUse` while a
// call or a reader has it; a second user of the same text meanwhile gets a
// statement of its own that is finalized after use.
struct CachedStatement {
  sqlite3_stmt* statement = nullptr;
  bool inUse = false;
};

// The engine's connection and the statements kept for it. Shared by the Database
// and its readers, so that a reader outliving close() can still end its statement
// (sqlite3_close_v2 defers the close until then). `lock` guards everything here.
struct Connection {
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The engine is done with the files once the last statement is gone with the
  // connection: only then is the folder they lie in let go.
  ~Connection() {
    if (heldFolder >= 0) {
      releaseHeldFolder(heldFolder);
      ::close(heldFolder);
    }
  }

  sqlite3* db = nullptr;
  int heldFolder = -1;
  bool closed = false;
  std::mutex lock;
  std::unordered_map<std::string, CachedStatement> statements;
  // The texts last asked for by where their characters live, so that a caller that
  // passes the same text object again finds its statement without hashing the text.
  // An entry counts only when the characters are still the same.
  struct Recent {
    const char* callerData = nullptr;   // where the caller's text lived
    const std::string* text = nullptr;  // the cached statement's own text
    CachedStatement* cached = nullptr;
  };
  std::array<Recent, 16> recent{};
  std::size_t nextRecent = 0;
};

}  // namespace detail

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
static_assert(kOpenFlags == 0x10046);

DatabaseError errorOf(sqlite3* db, int result) {
  const std::int32_t code = result & 0xff;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
  return DatabaseError(message != nullptr ? message : sqlite3_errstr(result), code);
}

DatabaseError closedError() {
  return DatabaseError(sqlite3_errstr(SQLITE_MISUSE), SQLITE_MISUSE);
}

const char* beginText(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::deferred:
      return "BEGIN DEFERRED TRANSACTION";
  }
  return "BEGIN DEFERRED TRANSACTION";
}

// A statement of the connection, bound and ready to step; returned to the cache (or
// finalized) when it goes. Call with the connection's lock held.
class Statement {
 public:
  Statement(detail::Connection& connection, const std::string& sql) : connection_(connection) {
    if (connection.closed) throw closedError();
    for (const detail::Connection::Recent& recent : connection.recent) {
      if (recent.callerData == sql.data() && recent.text->size() == sql.size() &&
          !recent.cached->inUse && std::memcmp(recent.text->data(), sql.data(), sql.size()) == 0) {
        cached_ = recent.cached;
        cached_->inUse = true;
        statement_ = cached_->statement;
        return;
      }
    }
    auto found = connection.statements.find(sql);
    if (found != connection.statements.end() && !found->second.inUse) {
      cached_ = &found->second;
      cached_->inUse = true;
      statement_ = cached_->statement;
      remember(connection, sql.data(), found->first, cached_);
      return;
    }
    const int result = sqlite3_prepare_v2(connection.db, sql.c_str(),
                                          static_cast<int>(sql.size()) + 1, &statement_, nullptr);
    if (result != SQLITE_OK) throw errorOf(connection.db, result);
    if (found == connection.statements.end() && statement_ != nullptr) {
      const auto added =
          connection.statements.emplace(sql, detail::CachedStatement{statement_, true});
      cached_ = &added.first->second;
      remember(connection, sql.data(), added.first->first, cached_);
    }
  }
  ~Statement() {
    if (statement_ != nullptr) finish(connection_, statement_, cached_);
  }

  static void remember(detail::Connection& connection, const char* callerData,
                       const std::string& text, detail::CachedStatement* cached) {
    connection.recent[connection.nextRecent] = {callerData, &text, cached};
    connection.nextRecent = (connection.nextRecent + 1) % connection.recent.size();
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return statement_; }

  // Hands the statement over to a reader.
  std::pair<sqlite3_stmt*, detail::CachedStatement*> take() {
    return {std::exchange(statement_, nullptr), std::exchange(cached_, nullptr)};
  }

  // Binds `values` to the markers in order, texts and bytes without a copy unless
  // `copy` is set. Markers left without a value are NULL. A text is bound up to its
  // first NUL; an empty byte array is a zero-length blob, not NULL.
  void bind(Database::Parameters values, bool copy) {
    if (statement_ == nullptr) return;
    // A statement kept for reuse still holds the values of its last use.
    if (values.size() < static_cast<std::size_t>(sqlite3_bind_parameter_count(statement_))) {
      sqlite3_clear_bindings(statement_);
    }
    const auto destructor = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    int index = 1;
    for (const DatabaseParameter& value : values) {
      int result = SQLITE_OK;
      switch (value.kind()) {
        case DatabaseParameter::Kind::integer:
          result = sqlite3_bind_int64(statement_, index, value.integerValue());
          break;
        case DatabaseParameter::Kind::real:
          result = sqlite3_bind_double(statement_, index, value.realValue());
          break;
        case DatabaseParameter::Kind::text: {
          const std::string_view text = value.textValue();
          const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
          const std::size_t length =
              nul == nullptr
                  ? text.size()
                  : static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
          // A view of nothing has no address of its own: SQLite takes a null pointer
          // for NULL.
          result = sqlite3_bind_text64(statement_, index, length == 0 ? "" : text.data(), length,
                                       destructor, SQLITE_UTF8);
          break;
        }
        case DatabaseParameter::Kind::blob: {
          const std::span<const std::uint8_t> blob = value.blobValue();
          result = blob.empty() ? sqlite3_bind_zeroblob(statement_, index, 0)
                                : sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(),
                                                      destructor);
          break;
        }
      }
      if (result != SQLITE_OK) throw errorOf(connection_.db, result);
      ++index;
    }
  }

  // Resets the statement and gives it back to the cache, or finalizes it.
  static void finish(detail::Connection& connection, sqlite3_stmt* statement,
                     detail::CachedStatement* cached) noexcept {
    if (cached != nullptr && !connection.closed) {
      sqlite3_reset(statement);
      cached->inUse = false;
    } else {
      sqlite3_finalize(statement);
    }
  }

 private:
  detail::Connection& connection_;
  sqlite3_stmt* statement_ = nullptr;
  detail::CachedStatement* cached_ = nullptr;
};

std::optional<DatabaseValue> columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return DatabaseValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return DatabaseValue::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      return DatabaseValue::text(text != nullptr ? std::string(text, static_cast<std::size_t>(size))
                                                 : std::string());
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      return DatabaseValue::blob(bytes != nullptr ? DatabaseValue::Blob(bytes, bytes + size)
                                                  : DatabaseValue::Blob());
    }
    default:
      return std::nullopt;
  }
}

// Runs a statement to completion. Call with the connection's lock held.
void run(detail::Connection& connection, const std::string& sql, Database::Parameters values) {
  Statement statement(connection, sql);
  if (statement.get() == nullptr) return;
  statement.bind(values, false);
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (result != SQLITE_DONE) throw errorOf(connection.db, result);
}

}  // namespace

// ---- DatabaseReader

DatabaseReader::DatabaseReader(std::shared_ptr<detail::Connection> connection,
                               sqlite3_stmt* statement, detail::CachedStatement* cached)
    : connection_(std::move(connection)), statement_(statement), cached_(cached) {}

DatabaseReader::DatabaseReader(DatabaseReader&& other) noexcept
    : connection_(std::move(other.connection_)),
      statement_(std::exchange(other.statement_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

DatabaseReader& DatabaseReader::operator=(DatabaseReader&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
    statement_ = std::exchange(other.statement_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

DatabaseReader::~DatabaseReader() {
  release();
}

void DatabaseReader::release() noexcept {
  if (statement_ == nullptr) return;
  std::lock_guard guard(connection_->lock);
  Statement::finish(*connection_, std::exchange(statement_, nullptr),
                    std::exchange(cached_, nullptr));
}

std::optional<DatabaseReader::Row> DatabaseReader::nextRow() {
  if (statement_ == nullptr) return std::nullopt;
  std::unique_lock guard(connection_->lock);
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement_);
    Row row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column) row.push_back(columnValue(statement_, column));
    return row;
  }
  std::optional<DatabaseError> error;
  if (result != SQLITE_DONE) error = errorOf(connection_->db, result);
  guard.unlock();
  release();
  if (error) throw *error;
  return std::nullopt;
}

// ---- Database

Database::Database(std::shared_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {}

Database::~Database() {
  close();
}

namespace {

// Opens the engine's connection for `connection` by `name` through the file system
// `fileSystem` (the default one when null); a failure leaves nothing open.
void openConnection(detail::Connection& connection, const std::string& name,
                    const char* fileSystem) {
  const int result = sqlite3_open_v2(name.c_str(), &connection.db, kOpenFlags, fileSystem);
  if (result != SQLITE_OK) {
    DatabaseError error = errorOf(connection.db, result);
    sqlite3_close_v2(connection.db);
    connection.db = nullptr;
    throw error;
  }
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::string& path) {
  auto connection = std::make_shared<detail::Connection>();
  openConnection(*connection, path, nullptr);
  return std::unique_ptr<Database>(new Database(std::move(connection)));
}

std::unique_ptr<Database> Database::openInFolder(platform::Descriptor folder,
                                                 const std::string& name) {
  const char* fileSystem = detail::heldFolderFileSystem();
  auto connection = std::make_shared<detail::Connection>();
  connection->heldFolder = folder.release();
  openConnection(*connection, detail::holdFolderFor(connection->heldFolder, name), fileSystem);
  return std::unique_ptr<Database>(new Database(std::move(connection)));
}

DatabaseError Database::cannotOpenError() {
  return DatabaseError(sqlite3_errstr(SQLITE_CANTOPEN), SQLITE_CANTOPEN);
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard guard(connection_->lock);
  if (connection_->closed) throw closedError();
  const auto milliseconds = timeout.count();
  const int value = milliseconds > INT32_MAX ? INT32_MAX : static_cast<int>(milliseconds);
  const int result = sqlite3_busy_timeout(connection_->db, value);
  if (result != SQLITE_OK) throw errorOf(connection_->db, result);
}

void Database::runTransaction(TransactionKind kind, const std::function<void()>& body) {
  executeNonQuery(beginText(kind));
  try {
    body();
    executeNonQuery("COMMIT TRANSACTION");
  } catch (...) {
    // An engine that rolled back by itself (a full disk, an I/O error) leaves no
    // transaction: a rollback would only fail and hide the cause.
    if (inTransaction()) executeNonQuery("ROLLBACK TRANSACTION");
    throw;
  }
}

void Database::lockForWriting(const std::string& noChangeWrite) {
  try {
    executeNonQuery(noChangeWrite);
  } catch (const DatabaseError& error) {
    if (error.code() == SQLITE_BUSY || !inTransaction()) throw;
  }
}

void Database::executeNonQuery(const std::string& sql, Parameters values) {
  std::lock_guard guard(connection_->lock);
  run(*connection_, sql, values);
}

std::optional<DatabaseValue> Database::executeScalar(const std::string& sql, Parameters values) {
  std::lock_guard guard(connection_->lock);
  Statement statement(*connection_, sql);
  if (statement.get() == nullptr) return std::nullopt;
  statement.bind(values, false);
  const int result = sqlite3_step(statement.get());
  if (result == SQLITE_ROW) {
    if (sqlite3_column_count(statement.get()) == 0) return std::nullopt;
    return columnValue(statement.get(), 0);
  }
  if (result != SQLITE_DONE) throw errorOf(connection_->db, result);
  return std::nullopt;
}

DatabaseReader Database::executeReader(const std::string& sql, Parameters values) {
  std::lock_guard guard(connection_->lock);
  Statement statement(*connection_, sql);
  statement.bind(values, true);
  auto [handle, cached] = statement.take();
  return DatabaseReader(connection_, handle, cached);
}

std::int64_t Database::lastInsertedRowId() const {
  std::lock_guard guard(connection_->lock);
  if (connection_->closed) throw closedError();
  return sqlite3_last_insert_rowid(connection_->db);
}

std::int64_t Database::rowsAffected() const {
  std::lock_guard guard(connection_->lock);
  if (connection_->closed) throw closedError();
  return sqlite3_changes64(connection_->db);
}

bool Database::inTransaction() const {
  std::lock_guard guard(connection_->lock);
  if (connection_->closed) return false;
  return sqlite3_get_autocommit(connection_->db) == 0;
}

void Database::close() noexcept {
  if (!connection_) return;
  std::lock_guard guard(connection_->lock);
  if (connection_->closed) return;
  for (auto& [sql, cached] : connection_->statements) {
    if (!cached.inUse) sqlite3_finalize(cached.statement);
  }
  connection_->statements.clear();
  connection_->recent = {};
  connection_->closed = true;
  sqlite3_close_v2(connection_->db);
}

}  // namespace qvd
