// The database layer on SQLite: opening, binding, reading, transactions, errors and
// waiting for another connection's lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "Doubles/SqliteConnection.h"
#include "Exceptions/Exception.h"
#include "Registry/Database.h"

namespace qvd {
namespace {

using doubles::RawConnection;
using doubles::ScratchFolder;

// Each test gets a new scratch folder holding test.db with table t, whose column v has no declared
// type, so SQLite stores each bound value in its own storage class. Members are destroyed in
// reverse order, so the connection goes before path_ and folder_.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.file("test.db");
    database_ = Database::open(path_);
    // The id column is INTEGER PRIMARY KEY, so it is the rowid: inserts that leave it out get 1, 2
    // and so on, which LastInsertedRowIdAndRowsAffected relies on.
    database_->executeNonQuery("CREATE TABLE t (id INTEGER PRIMARY KEY, v)");
  }

  // The failure of `action` as a DatabaseError; fails the test when none is thrown.
  template <class F>
  static DatabaseError errorOf(F action) {
    // Only a DatabaseError is caught here. Any other exception leaves the helper and fails the
    // test as an uncaught exception.
    try {
      action();
    } catch (const DatabaseError& error) {
      return error;
    }
    // ADD_FAILURE is non-fatal, so the helper must still return a value. Its empty description and
    // code 0 then also fail the caller's own expectations.
    ADD_FAILURE() << "no DatabaseError thrown";
    return DatabaseError("", 0);
  }

  ScratchFolder folder_;
  std::string path_;
  std::unique_ptr<Database> database_;
};

// Opening a missing file creates it, but opening never creates folders. The path under "no/such"
// therefore fails with SQLite's open error.
TEST_F(DatabaseTest, OpenCreatesAMissingFileAndFailsInAMissingFolder) {
  const std::string fresh = folder_.file("fresh.db");
  Database::open(fresh)->close();
  EXPECT_TRUE(std::filesystem::exists(fresh));

  const DatabaseError error = errorOf([&] { Database::open(folder_.file("no/such/folder.db")); });
  // The description is the engine's message followed by " (code: N)", and code() and message()
  // give the two parts separately.
  EXPECT_EQ(error.description(), "unable to open database file (code: 14)");
  EXPECT_EQ(error.code(), 14);
  EXPECT_EQ(error.message(), "unable to open database file");
}

TEST_F(DatabaseTest, ErrorTextIsTheEngineMessageAndPrimaryCodeWithoutTheSql) {
  const DatabaseError missing =
      errorOf([&] { database_->executeNonQuery("SELECT secret_column FROM nowhere"); });
  // The SQL text, including the column name, never appears in the description.
  EXPECT_EQ(missing.description(), "no such table: nowhere (code: 1)");

  // The unique index makes a second row with v = 1 fail the constraint.
  database_->executeNonQuery("CREATE UNIQUE INDEX unique_v ON t (v)");
  database_->executeNonQuery("INSERT INTO t (v) VALUES (?)", {DatabaseValue::integer(1)});
  // A constraint failure: the primary code 19, never an extended code.
  const DatabaseError duplicate = errorOf([&] {
    database_->executeNonQuery("INSERT INTO t (v) VALUES (?)", {DatabaseValue::integer(1)});
  });
  EXPECT_EQ(duplicate.description(), "UNIQUE constraint failed: t.v (code: 19)");
}

TEST_F(DatabaseTest, ValuesAreBoundAsTheirKind) {
  struct Case {
    const char* label;
    DatabaseValue value;
    const char* storedType;
    const char* stored;
  };
  // -9007199254740993 is -(2^53 + 1), which no double can hold exactly. Reading it back unchanged
  // shows the value was bound as a 64-bit integer.
  const Case cases[] = {
      {"integer", DatabaseValue::integer(-9007199254740993), "integer", "-9007199254740993"},
      {"text", DatabaseValue::text("gr\xc3\xbc\xc3\x9f"), "text", "gr\xc3\xbc\xc3\x9f"},
      {"text up to its first NUL", DatabaseValue::text(std::string("ab\0cd", 5)), "text", "ab"},
      {"bytes", DatabaseValue::blob({0x00, 0xff}), "blob", "00FF"},
      {"empty bytes: a zero-length blob", DatabaseValue::blob({}), "blob", ""},
  };
  // This second connection reads the file directly. Each executeNonQuery outside a transaction has
  // already committed, so it sees every row.
  RawConnection raw(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The table is emptied each time, so the read below sees only the current case's row.
    database_->executeNonQuery("DELETE FROM t");
    database_->executeNonQuery("INSERT INTO t (v) VALUES (?)", {c.value});
    // Blobs are turned into upper-case hex so that bytes compare as text. The raw output is
    // "type|value" followed by a newline for each row.
    EXPECT_EQ(raw.query("SELECT typeof(v), CASE typeof(v) WHEN 'blob' THEN hex(v) ELSE v END "
                        "FROM t"),
              std::string(c.storedType) + "|" + c.stored + "\n");
  }
}

TEST_F(DatabaseTest, ParametersViewTheirTextAndAKeptStatementForgetsItsLastValues) {
  const std::string sql = "INSERT INTO t (id, v) VALUES (?, ?)";
  // A view ends where it ends, not at the next NUL of the memory behind it.
  const std::string text = "abcdef";
  database_->executeNonQuery(sql, {DatabaseParameter::integer(1),
                                   DatabaseParameter::text(std::string_view(text).substr(0, 3))});
  const std::uint8_t bytes[] = {1, 2, 3};
  database_->executeNonQuery(
      sql, {DatabaseParameter::integer(2), DatabaseParameter::blob(std::span(bytes).first(2))});
  // The same text again, with a value for the first marker only: the second is NULL.
  database_->executeNonQuery(sql, {DatabaseParameter::integer(3)});
  // quote() tells the stored kinds apart: 'abc' is text, X'0102' is a blob and NULL is no value.
  // This shows the view stopped after three characters and the span after two bytes.
  EXPECT_EQ(RawConnection(path_).query("SELECT id, quote(v) FROM t ORDER BY id"),
            "1|'abc'\n2|X'0102'\n3|NULL\n");
}

TEST_F(DatabaseTest, ScalarGivesTheFirstColumnOfTheFirstRowOrNothing) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'one'), (2, NULL), (3, x'0102')");

  EXPECT_EQ(database_->executeScalar("SELECT v FROM t WHERE id=?", {DatabaseValue::integer(1)}),
            DatabaseValue::text("one"));
  EXPECT_EQ(database_->executeScalar("SELECT v FROM t WHERE id=3"), DatabaseValue::blob({1, 2}));
  // Only the first row counts: ordered by id descending, that row is 3.
  EXPECT_EQ(database_->executeScalar("SELECT id FROM t ORDER BY id DESC"),
            DatabaseValue::integer(3));
  EXPECT_EQ(database_->executeScalar("SELECT 1.5"), DatabaseValue::real(1.5));
  // NULL and no row at all both give nothing.
  EXPECT_FALSE(database_->executeScalar("SELECT v FROM t WHERE id=2"));
  EXPECT_FALSE(database_->executeScalar("SELECT v FROM t WHERE id=99"));
  // A failing step is an error, not "nothing".
  EXPECT_EQ(errorOf([&] {
              // abs(INT64_MIN) would be 2^63, one more than int64 can hold, so the engine fails
              // the step.
              database_->executeScalar("SELECT abs(?)", {DatabaseValue::integer(INT64_MIN)});
            }).description(),
            "integer overflow (code: 1)");
}

TEST_F(DatabaseTest, ReaderGivesRowsInOrderThenEndsItsStatement) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'a'), (2, NULL), (3, 7)");
  DatabaseReader reader = database_->executeReader("SELECT id, v FROM t WHERE id>=? ORDER BY id",
                                                   {DatabaseValue::integer(1)});
  std::vector<DatabaseReader::Row> rows;
  while (auto row = reader.nextRow()) rows.push_back(*row);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], DatabaseValue::text("a"));
  // A NULL column is an empty optional, not an error.
  EXPECT_FALSE(rows[1][1].has_value());
  EXPECT_EQ(rows[2][0], DatabaseValue::integer(3));
  // Once the end is reached, further calls keep giving nothing.
  EXPECT_FALSE(reader.nextRow());

  // The read is over, so nothing holds the table: it can be dropped at once.
  database_->executeNonQuery("DROP TABLE t");
}

// The second row holds INT64_MIN, so abs() succeeds on the first row (5) and fails on the second.
TEST_F(DatabaseTest, ReaderPassesAFailedStepOnAsDatabaseError) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 5), (2, ?)",
                             {DatabaseValue::integer(INT64_MIN)});
  DatabaseReader reader = database_->executeReader("SELECT abs(v) FROM t ORDER BY id");
  EXPECT_TRUE(reader.nextRow());
  EXPECT_EQ(errorOf([&] { reader.nextRow(); }).description(), "integer overflow (code: 1)");
  // After a failed step the reader gives no further rows.
  EXPECT_FALSE(reader.nextRow());
}

// Three runs of the same SQL text overlap here. The outer reader keeps its bindings and position
// through the inner reader and the scalar, and goes on to 20.
TEST_F(DatabaseTest, TheSameStatementCanRunWhileAReaderOfItIsOpen) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 10), (2, 20)");
  const std::string sql = "SELECT v FROM t WHERE id>=? ORDER BY id";
  DatabaseReader outer = database_->executeReader(sql, {DatabaseValue::integer(1)});
  EXPECT_EQ((*outer.nextRow())[0], DatabaseValue::integer(10));
  DatabaseReader inner = database_->executeReader(sql, {DatabaseValue::integer(2)});
  EXPECT_EQ((*inner.nextRow())[0], DatabaseValue::integer(20));
  EXPECT_EQ(database_->executeScalar(sql, {DatabaseValue::integer(1)}), DatabaseValue::integer(10));
  EXPECT_EQ((*outer.nextRow())[0], DatabaseValue::integer(20));
  EXPECT_FALSE(outer.nextRow());
}

TEST_F(DatabaseTest, AReaderOutlivingCloseEndsQuietly) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 10), (2, 20)");
  DatabaseReader reader = database_->executeReader("SELECT v FROM t ORDER BY id");
  EXPECT_TRUE(reader.nextRow());
  // Closing twice does nothing the second time. The reader is destroyed after the close at scope
  // end without throwing.
  database_->close();
  database_->close();
  // After close, every statement fails with the engine's code 21.
  EXPECT_EQ(errorOf([&] { database_->executeNonQuery("SELECT 1"); }).code(), 21);
}

TEST_F(DatabaseTest, LastInsertedRowIdAndRowsAffected) {
  database_->executeNonQuery("INSERT INTO t (v) VALUES (?)", {DatabaseValue::text("x")});
  database_->executeNonQuery("INSERT INTO t (v) VALUES (?)", {DatabaseValue::text("y")});
  // The two inserts got rowids 1 and 2, and rowsAffected counts only the last statement's changes.
  EXPECT_EQ(database_->lastInsertedRowId(), 2);
  EXPECT_EQ(database_->rowsAffected(), 1);
  database_->executeNonQuery("UPDATE t SET v='z'");
  // The update had no WHERE, so both rows changed.
  EXPECT_EQ(database_->rowsAffected(), 2);
  // An insert that selects no row completes with no change.
  database_->executeNonQuery("INSERT INTO t (v) SELECT v FROM t WHERE id=?",
                             {DatabaseValue::integer(99)});
  EXPECT_EQ(database_->rowsAffected(), 0);
}

// ---- Transactions

TEST_F(DatabaseTest, TransactionCommitsItsBody) {
  // A deferred transaction begins without a lock; it takes one on its first read or write.
  database_->runTransaction(TransactionKind::deferred, [&] {
    EXPECT_TRUE(database_->inTransaction());
    database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'kept')");
  });
  EXPECT_FALSE(database_->inTransaction());
  RawConnection raw(path_);
  // The raw connection sees the row only because the body's end committed it.
  EXPECT_EQ(raw.query("SELECT v FROM t"), "kept\n");
}

TEST_F(DatabaseTest, AFailingBodyIsRolledBackAndItsErrorPassedOn) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'before')");
  // The body throws a plain Exception rather than a DatabaseError. It must come out unchanged,
  // after the update and the insert are undone.
  try {
    database_->runTransaction(TransactionKind::deferred, [&] {
      database_->executeNonQuery("UPDATE t SET v='changed'");
      database_->executeNonQuery("INSERT INTO t (id, v) VALUES (2, 'added')");
      throw Exception("body failed");
    });
    // Reached only if runTransaction returned normally despite the throw.
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.description(), "body failed");
  }
  EXPECT_FALSE(database_->inTransaction());
  RawConnection raw(path_);
  // The update and the second row are both gone, so the state matches the one before the
  // transaction.
  EXPECT_EQ(raw.query("SELECT id, v FROM t"), "1|before\n");
}

TEST_F(DatabaseTest, AFailingCommitIsRolledBackAndItsErrorPassedOn) {
  // foreign_keys is a per-connection setting. The constraint is DEFERRABLE INITIALLY DEFERRED, so
  // the insert of parent 42, which has no row in t, is accepted in the body and only fails at
  // COMMIT.
  database_->executeNonQuery("PRAGMA foreign_keys=ON");
  database_->executeNonQuery(
      "CREATE TABLE child (id INTEGER PRIMARY KEY, "
      "parent REFERENCES t(id) DEFERRABLE INITIALLY DEFERRED)");
  const DatabaseError error = errorOf([&] {
    database_->runTransaction(TransactionKind::deferred, [&] {
      database_->executeNonQuery("INSERT INTO child (parent) VALUES (42)");
    });
  });
  EXPECT_EQ(error.description(), "FOREIGN KEY constraint failed (code: 19)");
  // The failed commit was followed by a rollback, so no transaction is left open and child is
  // empty.
  EXPECT_FALSE(database_->inTransaction());
  EXPECT_EQ(database_->executeScalar("SELECT count(*) FROM child"), DatabaseValue::integer(0));
}

TEST_F(DatabaseTest, AFailingBeginIsPassedOnWithoutARollback) {
  // A begin inside an open transaction fails; had it rolled back, the outer
  // transaction and its first row would be gone.
  database_->runTransaction(TransactionKind::deferred, [&] {
    database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'outer')");
    const DatabaseError error =
        errorOf([&] { database_->runTransaction(TransactionKind::deferred, [] {}); });
    // The inner begin failed, yet the outer body goes on, inserts a second row and commits, giving
    // a count of 2.
    EXPECT_EQ(error.description(), "cannot start a transaction within a transaction (code: 1)");
    database_->executeNonQuery("INSERT INTO t (id, v) VALUES (2, 'outer')");
  });
  EXPECT_EQ(database_->executeScalar("SELECT count(*) FROM t"), DatabaseValue::integer(2));
}

// After some failures (a full disk, an I/O error) the engine has rolled the
// transaction back by itself; a ROLLBACK would then fail with "cannot rollback - no
// transaction is active" and hide the real cause.
TEST_F(DatabaseTest, AFullDatabaseFailsTheTransactionWithTheEnginesError) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'before')");
  // max_page_count allows only two pages beyond the current size. Even at SQLite's largest page
  // size, 65536 bytes, that is 131072 bytes, far below 1000 blobs of 1000 bytes each.
  const auto pages = database_->executeScalar("PRAGMA page_count")->integerValue();
  database_->executeNonQuery("PRAGMA max_page_count=" + std::to_string(pages + 2));
  const DatabaseError error = errorOf([&] {
    database_->runTransaction(TransactionKind::deferred, [&] {
      for (int i = 0; i < 1000; ++i) {
        database_->executeNonQuery("INSERT INTO t (v) VALUES (?)",
                                   {DatabaseValue::blob(DatabaseValue::Blob(1000, 7))});
      }
    });
  });
  // The description is the engine's "full" error with code 13, not the failure of a ROLLBACK that
  // followed it.
  EXPECT_EQ(error.description(), "database or disk is full (code: 13)");
  EXPECT_FALSE(database_->inTransaction());
  // Only the row inserted before the transaction remains.
  EXPECT_EQ(database_->executeScalar("SELECT count(*) FROM t"), DatabaseValue::integer(1));
}

// ---- Another connection's lock

TEST_F(DatabaseTest, ABusyTimeoutWaitsForAnotherConnectionsLock) {
  // With this timeout the engine keeps retrying a busy lock for up to 30 seconds.
  database_->setBusyTimeout(std::chrono::seconds(30));
  {
    // The other connection holds an exclusive lock and an uncommitted row until it is released.
    doubles::LockHolder holder(path_,
                               "BEGIN EXCLUSIVE TRANSACTION; INSERT INTO t (v) VALUES ('other');");
    const auto start = std::chrono::steady_clock::now();
    holder.releaseAfter(std::chrono::milliseconds(1000));
    database_->runTransaction(TransactionKind::deferred, [&] {
      database_->executeNonQuery("INSERT INTO t (v) VALUES ('mine')");
    });
    // The transaction could only finish after the release, at least a second later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  }
  // The count of 2 shows the holder's row was committed on release, along with this connection's
  // row.
  EXPECT_EQ(database_->executeScalar("SELECT count(*) FROM t"), DatabaseValue::integer(2));
}

TEST_F(DatabaseTest, WithoutABusyTimeoutALockedDatabaseFailsAtOnce) {
  // A zero timeout turns any lock conflict into an immediate error.
  database_->setBusyTimeout(std::chrono::milliseconds(0));
  doubles::LockHolder holder(path_,
                             "BEGIN EXCLUSIVE TRANSACTION; INSERT INTO t (v) VALUES ('other');");
  // The exclusive lock blocks even a read, with code 5.
  EXPECT_EQ(errorOf([&] { database_->executeScalar("SELECT count(*) FROM t"); }).description(),
            "database is locked (code: 5)");
}

// Once a deferred transaction has read, the engine cannot wait for a writer that
// holds the reserved lock: its first write fails at once. Taking the write lock
// before anything else waits as the busy timeout allows.
TEST_F(DatabaseTest, LockForWritingWaitsForAnotherWriter) {
  database_->setBusyTimeout(std::chrono::seconds(30));
  const auto readThenWrite = [&] {
    database_->executeScalar("SELECT count(*) FROM t");
    database_->executeNonQuery("INSERT INTO t (v) VALUES ('mine')");
  };
  {
    doubles::LockHolder holder(path_,
                               "BEGIN IMMEDIATE TRANSACTION; INSERT INTO t (v) VALUES ('other');");
    // This fails at once although the timeout is 30 seconds. The read took a shared lock first,
    // and the write then meets the other connection's reserved lock.
    EXPECT_EQ(errorOf([&] {
                database_->runTransaction(TransactionKind::deferred, readThenWrite);
              }).description(),
              "database is locked (code: 5)");

    const auto start = std::chrono::steady_clock::now();
    holder.releaseAfter(std::chrono::milliseconds(500));
    database_->runTransaction(TransactionKind::deferred, [&] {
      // DELETE ... WHERE 0 matches no row but still needs the write lock. Taking it first, before
      // any read, lets the busy timeout wait out the holder's 500 ms.
      database_->lockForWriting("DELETE FROM t WHERE 0");
      readThenWrite();
    });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  // The holder committed first, so its row comes before this connection's row.
  EXPECT_EQ(RawConnection(path_).query("SELECT v FROM t ORDER BY id"), "other\nmine\n");
}

TEST_F(DatabaseTest, LockForWritingPassesOnTheBusyErrorWhenTheWaitRunsOut) {
  database_->setBusyTimeout(std::chrono::milliseconds(200));
  doubles::LockHolder holder(path_,
                             "BEGIN IMMEDIATE TRANSACTION; INSERT INTO t (v) VALUES ('other');");
  const auto start = std::chrono::steady_clock::now();
  bool bodyGoesOn = false;
  EXPECT_EQ(errorOf([&] {
              database_->runTransaction(TransactionKind::deferred, [&] {
                database_->lockForWriting("DELETE FROM t WHERE 0");
                bodyGoesOn = true;
              });
            }).description(),
            "database is locked (code: 5)");
  // The lower bound shows the call waited on the lock instead of failing at once. It stays below
  // the 200 ms timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // The failed lock ended the body before its next line, and the transaction was rolled back.
  EXPECT_FALSE(bodyGoesOn);
  EXPECT_FALSE(database_->inTransaction());
}

// The statement changes nothing, not even the file; a statement that cannot run at
// all (here: a missing table) is left for the transaction's own statements.
TEST_F(DatabaseTest, LockForWritingChangesNothingAndLeavesOtherFailuresToTheBody) {
  database_->executeNonQuery("INSERT INTO t (id, v) VALUES (1, 'kept')");
  const auto bytes = [&] {
    std::ifstream file(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // The whole file is read as bytes, so any write to it, even to its header, would show in the
  // comparison below.
  const std::string before = bytes();
  database_->runTransaction(TransactionKind::deferred,
                            [&] { database_->lockForWriting("DELETE FROM t WHERE 0"); });
  EXPECT_EQ(bytes(), before);

  database_->runTransaction(TransactionKind::deferred, [&] {
    database_->lockForWriting("DELETE FROM missing WHERE 0");
    // Failing to prepare against a missing table does not throw or end the transaction; the body
    // still runs and commits.
    EXPECT_TRUE(database_->inTransaction());
    database_->executeNonQuery("INSERT INTO t (id, v) VALUES (2, 'added')");
  });
  EXPECT_EQ(database_->executeScalar("SELECT count(*) FROM t"), DatabaseValue::integer(2));
}

// ---- Office's layout: the database file behind a symbolic link

TEST_F(DatabaseTest, OpenedThroughASymbolicLinkTheJournalLiesBesideTheRealFile) {
  std::filesystem::create_directory(folder_.file("real"));
  const std::string real = folder_.file("real/Registration_1.reg");
  const std::string link = folder_.file("Registration.reg");
  // The relative target of the symbolic link is resolved from the link's own folder.
  RawConnection(real).exec("CREATE TABLE t (v)");
  std::filesystem::create_symlink("real/Registration_1.reg", link);

  auto database = Database::open(link);
  database->runTransaction(TransactionKind::deferred, [&] {
    database->executeNonQuery("INSERT INTO t VALUES (1)");
    // The rollback journal is created next to the file the link points to, named after that file.
    EXPECT_TRUE(std::filesystem::exists(real + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(link + "-journal"));
  });
  database->close();
  // After writing and closing, the link is still a link, and the row is in the real file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(RawConnection(real).query("SELECT v FROM t"), "1\n");
}

}  // namespace
}  // namespace qvd
