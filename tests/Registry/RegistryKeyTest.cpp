// Keys and values in Office's registry tables, and key-tree deletion.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Doubles/FixedProcessInfo.h"
#include "Doubles/ManualClock.h"
#include "Doubles/SqliteConnection.h"
#include "Exceptions/Exception.h"
#include "Helpers/BoundServices.h"
#include "Platform/Override.h"
#include "Registry/Database.h"
#include "Registry/RegistryKey.h"
#include "Sandbox/Sandbox.h"

namespace qvd {
namespace {

// The manual clock's starting reading in seconds; every key stamped while the fixture's clock is
// untouched gets kStamp20240101 as its write_time.
constexpr double k20240101 = 1704067200.0;  // 2024-01-01 00:00:00 UTC
// Written in the x'…' form that the raw connection prints for any blob (see the Bytes case below),
// so it can be joined straight into expected query output.
constexpr const char* kStamp20240101 = "x'00c08976453cda01'";

// Members are built in declaration order: the sandbox first, so its database path exists, then the
// clock and its override, so every createSubKey in a test reads clock_, then the Database that
// RegistryKey calls write through, a separate raw connection for setting up and inspecting rows,
// and the root key.
class RegistryKeyTest : public ::testing::Test {
 protected:
  // The log's messages, without the date in front of each entry.
  std::vector<std::string> logMessages() const { return sandbox_.logEntries(); }

  // The text of the error that `action` throws; fails the test when none is thrown.
  template <class F>
  static std::string failure(F action) {
    // Only platform::Error is caught; any other exception leaves this helper and fails the test on
    // its own.
    try {
      action();
    } catch (const platform::Error& error) {
      return error.description();
    }
    // The empty text returned after the failure also makes the caller's EXPECT_EQ fail, but the
    // test goes on to its later checks.
    ADD_FAILURE() << "no error thrown";
    return "";
  }

  // Adds a key row below `parent` and gives its node id.
  std::int64_t addKey(std::int64_t parent, const std::string& name) {
    // Inserted straight through the raw connection, so no log line is written and no clock is
    // read; the one-byte write_time sets these rows apart from any stamp createSubKey stores.
    raw_.exec("INSERT INTO HKEY_CURRENT_USER (parent_id, name, write_time) VALUES (" +
              std::to_string(parent) + ", '" + name + "', x'01')");
    // The node id is the connection's last inserted rowid; with Software at node 1, KeyTreeTest's
    // six calls yield 2 through 7.
    return sqlite3_last_insert_rowid(raw_.handle());
  }
  void addValue(std::int64_t node, const std::string& name) {
    // Type 1 is the code SetValueStoresEachKindAndLogsIt shows for a string value.
    raw_.exec("INSERT INTO HKEY_CURRENT_USER_values VALUES (" + std::to_string(node) + ", '" +
              name + "', 1, 'v')");
  }

  sandbox::Sandbox sandbox_;
  // Tests move this clock with set() to change the stamp of the next key created.
  doubles::ManualClock clock_{k20240101};
  // Declared after clock_, so the override is removed before the clock it points to is destroyed.
  platform::ScopedOverride<platform::Clock> clockOverride_{clock_};
  std::unique_ptr<Database> database_ = Database::open(sandbox_.databaseHostPath());
  doubles::RawConnection raw_{sandbox_.databaseHostPath()};
  // The root key has no row of its own: Software (node 1, parent -1) hangs directly below it.
  RegistryKeyPtr root_ = RegistryKey::makeRoot("HKEY_CURRENT_USER");
};

// ---- createSubKey

TEST_F(RegistryKeyTest, CreateSubKeyFindsExistingLevelsAndInsertsTheRest) {
  // Software is found as node 1, while Quorvale and AddIn are inserted as nodes 2 and 3.
  const RegistryKeyPtr key = root_->createSubKey("Software\\Quorvale\\AddIn", *database_);

  // Software keeps its NULL write_time because it was found, not inserted; only the two new rows
  // are stamped.
  EXPECT_EQ(raw_.query("SELECT node_id, parent_id, name, write_time FROM HKEY_CURRENT_USER"),
            std::string("1|-1|Software|NULL\n") + "2|1|Quorvale|" + kStamp20240101 + "\n" +
                "3|2|AddIn|" + kStamp20240101 + "\n");
  EXPECT_EQ(key->nodeId(), 3);
  EXPECT_EQ(key->parentNodeId(), 2);
  EXPECT_EQ(key->path(), "HKEY_CURRENT_USER\\Software\\Quorvale\\AddIn");
  // One log line for the whole path, not one per inserted level.
  EXPECT_EQ(logMessages(),
            std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\Quorvale\\AddIn created"});

  // Again, later and in other letter cases: every level is found (names compare
  // without case), nothing is inserted, the stamps stay, the line is logged again.
  clock_.set(k20240101 + 3600);
  // One hour later and in other letter cases, so a rewritten stamp or a second row would show.
  const RegistryKeyPtr again = root_->createSubKey("SOFTWARE\\quorvale\\addin", *database_);
  EXPECT_EQ(again->nodeId(), 3);
  // The path keeps the letters as passed in, not those stored in the rows.
  EXPECT_EQ(again->path(), "HKEY_CURRENT_USER\\SOFTWARE\\quorvale\\addin");
  // max(write_time) still equal to the first stamp shows that no row was restamped.
  EXPECT_EQ(raw_.query("SELECT count(*), max(write_time) FROM HKEY_CURRENT_USER"),
            std::string("3|") + kStamp20240101 + "\n");
  EXPECT_EQ(logMessages().size(), 2u);
}

TEST_F(RegistryKeyTest, CreateSubKeyOfTheEmptyTextIsTheKeyItself) {
  const RegistryKeyPtr key = root_->createSubKey("Software", *database_);
  // The very same pointer comes back, and no log line is added: the one line counted is
  // Software's.
  EXPECT_EQ(key->createSubKey("", *database_), key);
  EXPECT_EQ(logMessages().size(), 1u);
}

TEST_F(RegistryKeyTest, EmptyComponentsAreLevelsOfTheirOwn) {
  // The doubled backslash leaves an empty component, stored as a row named '' (node 3) between A
  // and B.
  const RegistryKeyPtr key = root_->createSubKey("Software\\A\\\\B", *database_);
  EXPECT_EQ(raw_.query("SELECT node_id, parent_id, name FROM HKEY_CURRENT_USER WHERE node_id>1"),
            "2|1|A\n3|2|\n4|3|B\n");
  EXPECT_EQ(key->path(), "HKEY_CURRENT_USER\\Software\\A\\\\B");
}

TEST_F(RegistryKeyTest, WriteTimeIsAFileTimeLeastSignificantByteFirst) {
  struct Case {
    double now;
    const char* stamp;
  };
  const Case cases[] = {
      {k20240101, kStamp20240101},
      {-11644473600.0, "x'0000000000000000'"},  // 1601-01-01 00:00:00 UTC
      {0.5, "x'40cb8ad5deb19d01'"},             // 1970-01-01 00:00:00.5 UTC
  };
  // Each case gets its own key, K0, K1 and K2, so its row is found alone by name.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    // Set before the key is created, since the stamp is taken at insertion.
    clock_.set(c.now);
    const std::string name = "K" + std::to_string(n++);
    root_->createSubKey("Software\\" + name, *database_);
    EXPECT_EQ(raw_.query("SELECT write_time FROM HKEY_CURRENT_USER WHERE name='" + name + "'"),
              std::string(c.stamp) + "\n");
  }
}

// The clock bound below a hand-in stamps the keys, whatever clock is in place; once the
// binding ends, the one in place does again.
TEST_F(RegistryKeyTest, TheClockBoundBelowTheHandInStampsTheKeys) {
  // A reading unlike the fixture clock's, so each row shows which clock stamped it; the expected
  // Bound stamp equals the 0.5 case of the write-time test.
  doubles::ManualClock bound(0.5);
  doubles::FixedProcessInfo processInfo;
  {
    // The binding lasts until the closing brace; InPlace is created after it ends.
    const BoundServices::Binding binding(bound, processInfo);
    root_->createSubKey("Software\\Bound", *database_);
  }
  root_->createSubKey("Software\\InPlace", *database_);
  EXPECT_EQ(raw_.query("SELECT name, write_time FROM HKEY_CURRENT_USER WHERE name IN "
                       "('Bound', 'InPlace') ORDER BY name"),
            "Bound|x'40cb8ad5deb19d01'\nInPlace|" + std::string(kStamp20240101) + "\n");
}

TEST_F(RegistryKeyTest, AClockBefore1601FailsWithoutStoringAStamp) {
  // Half a second below the earliest reading the write-time test accepts.
  clock_.set(-11644473600.5);
  EXPECT_EQ(failure([&] { root_->createSubKey("Software\\New", *database_); }),
            "RegistryKey.createSubkey() failed\n"
            "  Making the write time for New in RegistryKey.createSubKey(Software\\New) failed: "
            "the clock reads a time before 1601-01-01 00:00:00 UTC");
  // Only Software is left: the failure comes before the insert.
  EXPECT_EQ(raw_.query("SELECT count(*) FROM HKEY_CURRENT_USER"), "1\n");
  EXPECT_TRUE(logMessages().empty());
}

// ---- setValue and deleteValue

TEST_F(RegistryKeyTest, SetValueStoresEachKindAndLogsIt) {
  struct Case {
    const char* name;
    RegValueData value;
    RegistryValueKind kind;
    // type is the numeric kind code stored in the row: 4 for dWord, 11 for qWord, 1 for string, 2
    // for expandString, 3 for binary.
    const char* row;  // type|typeof(value)|value
    std::string logged;
  };
  const Case cases[] = {
      {"AutoLoad", std::int64_t{1}, RegistryValueKind::dWord, "4|integer|1", "1"},
      {"Big", std::int64_t{-1}, RegistryValueKind::qWord, "11|integer|-1", "-1"},
      {"Path", std::string("/Library/x.ppam"), RegistryValueKind::string, "1|text|/Library/x.ppam",
       "/Library/x.ppam"},
      {"Number", std::int64_t{42}, RegistryValueKind::string, "1|text|42", "42"},
      {"Expand", std::string("%TEMP%"), RegistryValueKind::expandString, "2|text|%TEMP%", "%TEMP%"},
      {"Bytes", List<std::uint8_t>{0x01, 0xab}, RegistryValueKind::binary, "3|blob|x'01ab'",
       "x'01ab'"},
      {"Empty", List<std::uint8_t>{}, RegistryValueKind::binary, "3|blob|x''", "x''"},
      {"Nul", std::string("ab\0cd", 5), RegistryValueKind::string, "1|text|ab",
       std::string("ab\0cd", 5)},
  };
  // Q becomes node 2, the node_id each case's query filters on.
  const RegistryKeyPtr key = root_->createSubKey("Software\\Q", *database_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    key->setValue(c.name, c.value, c.kind, *database_);
    EXPECT_EQ(raw_.query(std::string("SELECT type, typeof(value), value FROM "
                                     "HKEY_CURRENT_USER_values WHERE node_id=2 AND name='") +
                         c.name + "'"),
              std::string(c.row) + "\n");
    // Only the last log entry is checked: each case adds exactly one line.
    EXPECT_EQ(logMessages().back(),
              std::string("HKEY_CURRENT_USER\\Software\\Q\\") + c.name + " set to " + c.logged);
  }
}

TEST_F(RegistryKeyTest, SetValueTwiceReplacesTheOneRow) {
  const RegistryKeyPtr key = root_->createSubKey("Software\\Q", *database_);
  key->setValue("Path", std::string("old"), RegistryValueKind::string, *database_);
  // Names compare without case: the existing row is replaced, keeping the stored name Path but
  // taking the new type and value, and the log uses the new spelling.
  key->setValue("PATH", std::int64_t{7}, RegistryValueKind::dWord, *database_);
  EXPECT_EQ(raw_.query("SELECT node_id, name, type, value FROM HKEY_CURRENT_USER_values"),
            "2|Path|4|7\n");
  EXPECT_EQ(logMessages().back(), "HKEY_CURRENT_USER\\Software\\Q\\PATH set to 7");
}

TEST_F(RegistryKeyTest, RefusedValuesFailBeforeTheDatabase) {
  struct Case {
    // std::nullopt is the value a script line has when its type tag is unknown or its data did not
    // decode.
    std::optional<RegValueData> value;
    RegistryValueKind kind;
    const char* error;
  };
  const Case cases[] = {
      {std::string("1"), RegistryValueKind::dWord,
       "RegistryKey.setValue(a, 1, dWord) failed\n"
       "  Error in RegistryKey.setValue(a, 1, dWord), value must be Int or Int64"},
      {std::string("1"), RegistryValueKind::qWord,
       "RegistryKey.setValue(a, 1, qWord) failed\n"
       "  Error in RegistryKey.setValue(a, 1, qWord), value must be Int or Int64"},
      {std::int64_t{1}, RegistryValueKind::binary,
       "RegistryKey.setValue(a, 1, binary) failed\n"
       "  Error in RegistryKey.setValue(a, 1, binary), value must be List<UInt8>"},
      {List<std::string>{"x", "y"}, RegistryValueKind::multiString,
       "RegistryKey.setValue(a, List[String], multiString) failed\n"
       "  Error in RegistryKey.setValue(a, List[String], multiString), valueKind not supported"},
      {std::int64_t{1}, RegistryValueKind::unknown,
       "RegistryKey.setValue(a, 1, unknown) failed\n"
       "  Error in RegistryKey.setValue(a, 1, unknown), valueKind not supported"},
      // A value line whose type tag is unknown or whose data did not decode.
      {std::nullopt, RegistryValueKind::unknown,
       "RegistryKey.setValue(a, (no value), unknown) failed\n"
       "  Error in RegistryKey.setValue(a, (no value), unknown), value is missing"},
      {std::nullopt, RegistryValueKind::expandString,
       "RegistryKey.setValue(a, (no value), expandString) failed\n"
       "  Error in RegistryKey.setValue(a, (no value), expandString), value is missing"},
  };
  const RegistryKeyPtr key = root_->createSubKey("Software\\Q", *database_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(failure([&] { key->setValue("a", c.value, c.kind, *database_); }), c.error);
  }
  // Every case fails before any row is written.
  EXPECT_EQ(raw_.query("SELECT count(*) FROM HKEY_CURRENT_USER_values"), "0\n");
  EXPECT_EQ(logMessages().size(), 1u);
}

TEST_F(RegistryKeyTest, SetValueOnTheRootKeyFailsWhateverTheValue) {
  EXPECT_EQ(failure([&] {
              // The root check wins over the kind check: multiString on any other key gives the
              // "valueKind not supported" error instead.
              root_->setValue("a", std::string("x"), RegistryValueKind::multiString, *database_);
            }),
            "RegistryKey.setValue(a, x, multiString) failed for root key");
}

TEST_F(RegistryKeyTest, DeleteValueRemovesOneValueQuietly) {
  addValue(1, "keep");
  addValue(1, "Drop");
  // make builds a key object for the existing Software row without reading the database.
  const RegistryKeyPtr software = RegistryKey::make(1, -1, "HKEY_CURRENT_USER\\Software");
  // "drop" removes the row named Drop: names compare without case.
  software->deleteValue("drop", *database_);
  // A missing value is no error.
  software->deleteValue("missing", *database_);
  EXPECT_EQ(raw_.query("SELECT name FROM HKEY_CURRENT_USER_values"), "keep\n");
  // deleteValue writes no log line, unlike setValue.
  EXPECT_TRUE(logMessages().empty());
}

// ---- Failures of the database: a trigger that refuses a statement, a table that is
// gone or a key whose row is gone. Nothing is logged and nothing is stored.

struct DatabaseFailure {
  const char* name;
  const char* setup;  // SQL run before the call
  void (*call)(const RegistryKeyPtr& root, Database& database);
  const char* error;
  // kKeys or kValues, naming whichever table the setup leaves in place.
  const char* unchanged;  // a query of the table that is left, whose rows must stay
};

class DatabaseFailureTest : public RegistryKeyTest,
                            public ::testing::WithParamInterface<DatabaseFailure> {};

TEST_P(DatabaseFailureTest, TheErrorNamesTheStepAndNothingIsWritten) {
  const DatabaseFailure& c = GetParam();
  raw_.exec(c.setup);
  // Taken after the setup, so the trigger or the dropped table is part of the state that must
  // stay.
  const std::string before = raw_.query(c.unchanged);
  EXPECT_EQ(failure([&] { c.call(root_, *database_); }), c.error);
  EXPECT_EQ(raw_.query(c.unchanged), before);
  EXPECT_TRUE(logMessages().empty());
}

void createNew(const RegistryKeyPtr& root, Database& database) {
  root->createSubKey("Software\\New", database);
}
void setAutoLoad(const RegistryKeyPtr& key, Database& database) {
  key->setValue("AutoLoad", std::int64_t{1}, RegistryValueKind::dWord, database);
}

// Queried when the values table is dropped, and the reverse for kValues.
constexpr const char* kKeys = "SELECT * FROM HKEY_CURRENT_USER ORDER BY node_id";
constexpr const char* kValues = "SELECT * FROM HKEY_CURRENT_USER_values ORDER BY node_id, name";

const DatabaseFailure kDatabaseFailures[] = {
    {"CreateSubKeyRefusedInsert",
     "CREATE TRIGGER refuse BEFORE INSERT ON HKEY_CURRENT_USER "
     "BEGIN SELECT RAISE(ABORT, 'insert refused'); END",
     createNew,
     "RegistryKey.createSubkey() failed\n"
     "  Inserting node for New in RegistryKey.createSubkey() failed\n"
     "    insert refused (code: 19)",
     kKeys},
    {"CreateSubKeyWithoutTheKeyTable", "DROP TABLE HKEY_CURRENT_USER", createNew,
     "RegistryKey.createSubkey() failed\n"
     "  Getting node_id for Software in RegistryKey.createSubKey(Software\\New) failed\n"
     "    no such table: HKEY_CURRENT_USER (code: 1)",
     kValues},
    {"SetValueOnAKeyWhoseRowIsGone", "",
     [](const RegistryKeyPtr&, Database& database) {
       // Node 77 has no row; setValue checks for it and names the missing id instead of writing an
       // orphan value.
       setAutoLoad(RegistryKey::make(77, 1, "HKEY_CURRENT_USER\\Software\\Gone"), database);
     },
     "RegistryKey.setValue(AutoLoad, 1, dWord) failed\n"
     "  RegistryKey.setValue(AutoLoad) failed, 77 does not exist",
     kValues},
    {"SetValueRefusedInsert",
     "CREATE TRIGGER refuse BEFORE INSERT ON HKEY_CURRENT_USER_values "
     "BEGIN SELECT RAISE(ABORT, 'value refused'); END",
     [](const RegistryKeyPtr&, Database& database) {
       setAutoLoad(RegistryKey::make(1, -1, "HKEY_CURRENT_USER\\Software"), database);
     },
     "RegistryKey.setValue(AutoLoad, 1, dWord) failed\n"
     "  RegistryKey.setValue(AutoLoad) failed\n"
     "    value refused (code: 19)",
     kValues},
    {"DeleteValueWithoutTheValueTable", "DROP TABLE HKEY_CURRENT_USER_values",
     [](const RegistryKeyPtr&, Database& database) {
       // The lookup of the value fails at the engine and the error is wrapped once.
       RegistryKey::make(1, -1, "HKEY_CURRENT_USER\\Software")->deleteValue("keep", database);
     },
     "RegistryKey.deleteValue(keep) failed\n"
     "  no such table: HKEY_CURRENT_USER_values (code: 1)",
     kKeys},
};

INSTANTIATE_TEST_SUITE_P(RegistryKey, DatabaseFailureTest, ::testing::ValuesIn(kDatabaseFailures),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- deleteSubKeyTree

class KeyTreeTest : public RegistryKeyTest {
 protected:
  // Software (1) > Tree (2) > A (3) > A1 (4), A2 (5); Tree > B (6); Software > Other (7).
  // Every key holds one value; deletions are recorded in `deleted`.
  void SetUp() override {
    // Built bottom up, each call taking its parent's id from the previous one.
    const auto tree = addKey(1, "Tree");
    const auto a = addKey(tree, "A");
    addKey(a, "A1");
    addKey(a, "A2");
    addKey(tree, "B");
    addKey(1, "Other");
    // Values go in for every key, Software and Other included; the triggers append to deleted in
    // the order rows actually disappear.
    raw_.exec(
        "INSERT INTO HKEY_CURRENT_USER_values SELECT node_id, 'v', 1, 'x' FROM HKEY_CURRENT_USER;"
        "CREATE TABLE deleted (what);"
        "CREATE TRIGGER keyGone AFTER DELETE ON HKEY_CURRENT_USER "
        "BEGIN INSERT INTO deleted VALUES ('key ' || old.node_id); END;"
        "CREATE TRIGGER valuesGone AFTER DELETE ON HKEY_CURRENT_USER_values "
        "BEGIN INSERT INTO deleted VALUES ('values ' || old.node_id); END;");
  }

  std::string keys() {
    // Sorted inside the subquery so group_concat gives a stable comma list.
    return raw_.query(
        "SELECT group_concat(node_id) FROM (SELECT node_id FROM HKEY_CURRENT_USER ORDER BY 1)");
  }
};

TEST_F(KeyTreeTest, DeletesTheSubtreeLeavesFirstEachKeysValuesBeforeItsRow) {
  // The walk is depth first and deletes children before their parent: A1 and A2, then A, then B,
  // then Tree.
  root_->deleteSubKeyTree("Software\\Tree", false, *database_);
  EXPECT_EQ(
      raw_.query("SELECT what FROM deleted"),
      "values 4\nkey 4\nvalues 5\nkey 5\nvalues 3\nkey 3\nvalues 6\nkey 6\nvalues 2\nkey 2\n");
  // Software (1) and Other (7) stay, with their values.
  EXPECT_EQ(keys(), "1,7\n");
  EXPECT_EQ(raw_.query("SELECT group_concat(node_id) FROM HKEY_CURRENT_USER_values"), "1,7\n");
  EXPECT_EQ(logMessages(), std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\Tree deleted"});
}

TEST_F(KeyTreeTest, MissingKeys) {
  // Without the flag a missing key is no error, and the line is logged all the same.
  root_->deleteSubKeyTree("Software\\Nothing\\Here", false, *database_);
  // A missing first level below the root behaves the same as a missing deeper one.
  root_->deleteSubKeyTree("Nothing", false, *database_);
  EXPECT_EQ(keys(), "1,2,3,4,5,6,7\n");
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\Nothing\\Here deleted",
                                      "HKEY_CURRENT_USER\\Nothing deleted"}));

  // Tree exists but Nope does not: the error names only the last component.
  EXPECT_EQ(failure([&] { root_->deleteSubKeyTree("Software\\Tree\\Nope", true, *database_); }),
            "RegistryKey.deleteSubKeyTree(Software\\Tree\\Nope, true) failed\n"
            "  Error in RegistryKey.deleteSubKeyTree(subkey: Nope, throwOnMissingSubKey: true): "
            "Subkey is missing.");
  // The walk stops at the first missing level and names it, quoting the path from there on.
  EXPECT_EQ(failure([&] { root_->deleteSubKeyTree("Software\\Gone\\A\\B", true, *database_); }),
            "RegistryKey.deleteSubKeyTree(Software\\Gone\\A\\B, true) failed\n"
            "  Error in RegistryKey.deleteSubKeyTree(Gone\\A\\B, true): Subkey Gone is missing.");
  EXPECT_EQ(keys(), "1,2,3,4,5,6,7\n");
}

TEST_F(KeyTreeTest, AKeyWhoseRowIsGoneDeletesNothingEvenWithTheFlag) {
  // Node 99 has no row, so looking up Tree below it finds nothing; the flag still raises no error
  // and the line is logged.
  const RegistryKeyPtr gone = RegistryKey::make(99, 1, "HKEY_CURRENT_USER\\Software\\Gone");
  gone->deleteSubKeyTree("Tree", true, *database_);
  EXPECT_EQ(keys(), "1,2,3,4,5,6,7\n");
  EXPECT_EQ(logMessages(),
            std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\Gone\\Tree deleted"});
}

TEST_F(KeyTreeTest, ATrailingBackslashNamesTheKeyWithTheEmptyName) {
  // Adds a key with the empty name below Tree (node 8) and a child of it (node 9).
  const auto empty = addKey(2, "");
  addKey(empty, "Below");
  // The trailing backslash leaves an empty last component, so the empty-named key and Below are
  // deleted and only nodes 1 to 7 remain.
  root_->deleteSubKeyTree("Software\\Tree\\", false, *database_);
  EXPECT_EQ(keys(), "1,2,3,4,5,6,7\n");
  // Called on Software, the empty subkey looks for the empty name directly below.
  addKey(1, "");
  RegistryKey::make(1, -1, "HKEY_CURRENT_USER\\Software")->deleteSubKeyTree("", true, *database_);
  EXPECT_EQ(keys(), "1,2,3,4,5,6,7\n");
}

// ---- Failures while deleting a tree: a trigger that refuses a step, a table that is
// gone or parent links that form a cycle. Each case starts from the tree above; the
// walk stops at the failure and nothing is logged.

struct TreeDeletionFailure {
  const char* name;
  const char* setup;  // SQL run before the call
  void (*call)(const RegistryKeyPtr& root, Database& database);
  const char* error;
  // Recorded by KeyTreeTest's triggers; an empty text means nothing was deleted before the
  // failure.
  const char* deleted;  // the deletions recorded before the walk stopped
};

class TreeDeletionFailureTest : public KeyTreeTest,
                                public ::testing::WithParamInterface<TreeDeletionFailure> {};

TEST_P(TreeDeletionFailureTest, TheErrorWrapsEachLevelAndTheWalkStopsThere) {
  const TreeDeletionFailure& c = GetParam();
  raw_.exec(c.setup);
  EXPECT_EQ(failure([&] { c.call(root_, *database_); }), c.error);
  EXPECT_EQ(raw_.query("SELECT what FROM deleted"), c.deleted);
  EXPECT_TRUE(logMessages().empty());
}

void deleteTree(const RegistryKeyPtr& root, Database& database) {
  root->deleteSubKeyTree("Software\\Tree", false, database);
}

const TreeDeletionFailure kTreeDeletionFailures[] = {
    // The walk stops at A2 (5): B (6) is never visited.
    {"AFailureDeepInTheTreeIsWrappedOncePerLevel",
     "CREATE TRIGGER refuse BEFORE DELETE ON HKEY_CURRENT_USER WHEN old.node_id=5 "
     "BEGIN SELECT RAISE(ABORT, 'delete refused'); END",
     deleteTree,
     "RegistryKey.deleteSubKeyTree(Software\\Tree, false) failed\n"
     "  RegistryKey.deleteSubKeyTreeRecursive(2, 1) failed\n"
     "    RegistryKey.deleteSubKeyTreeRecursive(3, 2) failed\n"
     "      RegistryKey.deleteSubKeyTreeRecursive(5, 3) failed\n"
     "        Deleting key node in RegistryKey.deleteKey(5, 3) failed\n"
     "          delete refused (code: 19)",
     "values 4\nkey 4\nvalues 5\n"},
    {"RefusedValues",
     "CREATE TRIGGER refuse BEFORE DELETE ON HKEY_CURRENT_USER_values WHEN old.node_id=6 "
     "BEGIN SELECT RAISE(ABORT, 'values refused'); END",
     [](const RegistryKeyPtr& root, Database& database) {
       // The first step on B, deleting its values, is refused, so nothing is recorded.
       root->deleteSubKeyTree("Software\\Tree\\B", false, database);
     },
     "RegistryKey.deleteSubKeyTree(Software\\Tree\\B, false) failed\n"
     "  RegistryKey.deleteSubKeyTreeRecursive(6, 2) failed\n"
     "    Deleting value nodes in RegistryKey.deleteKey(6, 2) failed\n"
     "      values refused (code: 19)",
     ""},
    // A lookup's database error reaches the outer message without a wrapper of its own.
    {"LookupWithoutTheKeyTable", "DROP TABLE HKEY_CURRENT_USER", deleteTree,
     "RegistryKey.deleteSubKeyTree(Software\\Tree, false) failed\n"
     "  no such table: HKEY_CURRENT_USER (code: 1)",
     ""},
    // Loop (8) and Back (9) are each other's parent; Back is reached below Software.
    {"ParentLinksThatFormACycle",
     "INSERT INTO HKEY_CURRENT_USER VALUES (8, 9, 'Loop', NULL);"
     "INSERT INTO HKEY_CURRENT_USER VALUES (9, 8, 'Back', NULL);",
     [](const RegistryKeyPtr&, Database& database) {
       // Loop is found below Back; descending into Loop finds Back as its child, and Back's child
       // Loop is already on the walk's path, so the cycle is reported before any row is deleted.
       RegistryKey::make(9, 8, "HKEY_CURRENT_USER\\Back")
           ->deleteSubKeyTree("Loop", false, database);
     },
     "RegistryKey.deleteSubKeyTree(Loop, false) failed\n"
     "  RegistryKey.deleteSubKeyTreeRecursive(8, 9) failed\n"
     "    RegistryKey.deleteSubKeyTreeRecursive(9, 8) failed\n"
     "      Error in RegistryKey.deleteSubKeyTreeRecursive(9, 8): key 8 lies below "
     "itself, the parent_id links form a cycle",
     ""},
    // A row that is its own parent, reached from the hive's root.
    {"ARowThatIsItsOwnParent", "INSERT INTO HKEY_CURRENT_USER VALUES (-1, -1, 'Self', NULL)",
     [](const RegistryKeyPtr& root, Database& database) {
       // The Self row has parent -1, like Software, so it is found below the root and is its own
       // child at the first level.
       root->deleteSubKeyTree("Self", false, database);
     },
     "RegistryKey.deleteSubKeyTree(Self, false) failed\n"
     "  RegistryKey.deleteSubKeyTreeRecursive(-1, -1) failed\n"
     "    Error in RegistryKey.deleteSubKeyTreeRecursive(-1, -1): key -1 lies below "
     "itself, the parent_id links form a cycle",
     ""},
};

INSTANTIATE_TEST_SUITE_P(KeyTree, TreeDeletionFailureTest,
                         ::testing::ValuesIn(kTreeDeletionFailures),
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---- Deep trees

class DeepTreeTest : public RegistryKeyTest {
 protected:
  // Deep enough that a walk of this tree must handle 100,000 nested levels.
  static constexpr int kDepth = 100000;

  // Software > Deep (2) > k (3) > k (4) > ... kDepth levels below Deep, one value each.
  void SetUp() override {
    // Node ids run from 3 to kDepth + 2, each the child of the one before, so node 3 hangs below
    // Deep (2); with Software, kDepth + 2 keys in all, each with one value, inserted in one
    // committed transaction.
    raw_.exec(
        "BEGIN;"
        "INSERT INTO HKEY_CURRENT_USER VALUES (2, 1, 'Deep', NULL);"
        "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(kDepth + 2) +
        ") INSERT INTO HKEY_CURRENT_USER SELECT i, i-1, 'k', NULL FROM n;"
        "INSERT INTO HKEY_CURRENT_USER_values SELECT node_id, 'v', 1, 'x' FROM HKEY_CURRENT_USER;"
        "COMMIT;");
  }
};

TEST_F(DeepTreeTest, AChainOfAHundredThousandKeysIsDeleted) {
  // Afterwards only Software and its one value are left.
  database_->runTransaction(TransactionKind::deferred,
                            [&] { root_->deleteSubKeyTree("Software\\Deep", false, *database_); });
  EXPECT_EQ(raw_.query("SELECT count(*) FROM HKEY_CURRENT_USER"), "1\n");
  EXPECT_EQ(raw_.query("SELECT count(*) FROM HKEY_CURRENT_USER_values"), "1\n");
}

TEST_F(DeepTreeTest, AFailureAtTheBottomShowsTheFirstThirtyLevels) {
  // Refuses only the bottom key, the first row the walk tries to delete.
  raw_.exec("CREATE TRIGGER refuse BEFORE DELETE ON HKEY_CURRENT_USER WHEN old.node_id=" +
            std::to_string(kDepth + 2) + " BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  std::string expected = "RegistryKey.deleteSubKeyTree(Software\\Deep, false) failed";
  // Level L wraps deleteSubKeyTreeRecursive(L + 1, L) with 2·L spaces, e.g. level 1 gives (2, 1)
  // for Deep below Software; levels 1 to 29 are printed in full.
  for (int level = 1; level < 30; ++level) {
    expected += '\n';
    expected += std::string(2 * level, ' ') + "RegistryKey.deleteSubKeyTreeRecursive(" +
                std::to_string(level + 1) + ", " + std::to_string(level) + ") failed";
  }
  // At level 30 (60 spaces) the nesting is cut off with this marker instead of the other levels.
  expected += "\n" + std::string(60, ' ') + "Maximum exception depth reached";

  std::string text;
  EXPECT_THROW(
      {
        try {
          database_->runTransaction(TransactionKind::deferred, [&] {
            root_->deleteSubKeyTree("Software\\Deep", false, *database_);
          });
        } catch (const Exception& error) {
          // The text is kept and the exception rethrown, so EXPECT_THROW still checks its type.
          text = error.description();
          throw;
        }
      },
      Exception);
  EXPECT_EQ(text, expected);
  // The runTransaction rolled back, so every key is still there.
  EXPECT_EQ(raw_.query("SELECT count(*) FROM HKEY_CURRENT_USER"),
            std::to_string(kDepth + 2) + "\n");
}

}  // namespace
}  // namespace qvd
