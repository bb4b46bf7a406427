// Applying registry scripts to Office's registry database: one transaction per
// script, closed on every path, through Office's symbolic link, waiting for other
// connections and surviving a killed process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

#include "Doubles/SqliteConnection.h"
#include "Exceptions/Exception.h"
#include "Platform/FileManager.h"
#include "Platform/Override.h"
#include "Registry/Database.h"
#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAddInKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\Quorvale";

std::string registrationScript(const std::string& name) {
  return std::string(
             "Windows Registry Editor Version 5.00\r\n"
             "\r\n"
             "[-") +
         kAddInKey + "]\r\n\r\n[" + kAddInKey + "]\r\n\"AutoLoad\"=dword:00000001\r\n" +
         "\"Path\"=\"/Library/Application Support/Quorvale/Program/" + name + ".ppam\"\r\n";
}

class RegFileProcessTest : public ::testing::Test {
 protected:
  explicit RegFileProcessTest(sandbox::SandboxOptions options = {})
      : sandbox_(std::move(options)) {}

  std::string state() {
    return doubles::RawConnection(sandbox_.databaseHostPath()).registryState();
  }
  std::string query(const std::string& sql) {
    return doubles::RawConnection(sandbox_.databaseHostPath()).query(sql);
  }
  void exec(const std::string& sql) {
    doubles::RawConnection(sandbox_.databaseHostPath()).exec(sql);
  }

  std::vector<std::string> logMessages() const { return sandbox_.logEntries(); }

  // The error that processing `script` throws, as text; fails the test when none.
  static std::string failure(const std::string& script) {
    try {
      RegFile(script).process();
    } catch (const platform::Error& error) {
      return error.description();
    }
    ADD_FAILURE() << "no error thrown";
    return "";
  }

  // The process's open file descriptors on the database's real file.
  int openHandles() const {
    const fs::path file = fs::canonical(sandbox_.databaseHostPath());
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (fs::read_symlink(entry.path(), error) == file) ++count;
    }
    return count;
  }

  sandbox::Sandbox sandbox_;
};

TEST_F(RegFileProcessTest, RegistersAnAddInReplacingItsOldKeyInOneTransaction) {
  RegFile(registrationScript("Old")).process();
  exec(
      "INSERT INTO HKEY_CURRENT_USER (parent_id, name) SELECT max(node_id), 'Stale' FROM "
      "HKEY_CURRENT_USER;"
      "INSERT INTO HKEY_CURRENT_USER_values SELECT max(node_id), 'x', 1, 'y' FROM "
      "HKEY_CURRENT_USER;");
  fs::remove(sandbox_.logHostPath());

  RegFile(registrationScript("Quorvale")).process();

  const std::string key = kAddInKey;
  EXPECT_EQ(
      logMessages(),
      (std::vector<std::string>{
          key + " deleted", key + " created", key + "\\AutoLoad set to 1",
          key + "\\Path set to /Library/Application Support/Quorvale/Program/Quorvale.ppam"}));
  EXPECT_EQ(query("SELECT k.name, v.name, v.type, v.value FROM HKEY_CURRENT_USER k JOIN "
                  "HKEY_CURRENT_USER_values v USING (node_id) ORDER BY v.name"),
            "Quorvale|AutoLoad|4|1\n"
            "Quorvale|Path|1|/Library/Application Support/Quorvale/Program/Quorvale.ppam\n");
  EXPECT_EQ(query("SELECT count(*) FROM HKEY_CURRENT_USER WHERE name IN ('Stale', 'Old')"), "0\n");

  // Office's link still leads to the real file, and no journal is left anywhere.
  const std::string link = sandbox_.host(sandbox_.databasePath());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(link + "-journal"));
  EXPECT_FALSE(fs::exists(sandbox_.databaseHostPath() + "-journal"));
  EXPECT_EQ(openHandles(), 0);
}

TEST_F(RegFileProcessTest, HiveNames) {
  RegFile(
      "[hkey_current_user\\Software\\Lower]\n\"v\"=\"1\"\n"
      // A long s (U+017F) upper-cases to S: the hive is accepted as written.
      "[hkey_current_u\xc5\xbf"
      "er\\Software\\Long]\n"
      "[HKCU\\Software\\Short]\n\"v\"=\"1\"\n"
      "[HKEY_CURRENT_USER \\Software\\Blank]\n\"v\"=\"1\"\n"
      "[HKEY_CURRENT_USER]\n"
      "[HKEY_CURRENT_USER\\Software\\HKEY_CURRENT_USER\\Deeper]\n")
      .process();
  EXPECT_EQ(query("SELECT parent_id, name FROM HKEY_CURRENT_USER WHERE node_id>1"),
            "1|Lower\n1|Long\n-1|HKEY_CURRENT_USER\n1|Deeper\n");
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\Lower created",
                                      "HKEY_CURRENT_USER\\Software\\Lower\\v set to 1",
                                      "HKEY_CURRENT_USER\\Software\\Long created",
                                      "HKEY_CURRENT_USER\\HKEY_CURRENT_USER created",
                                      "HKEY_CURRENT_USER\\Software\\Deeper created"}));
}

TEST_F(RegFileProcessTest, AFailingSectionRollsBackTheWholeScript) {
  RegFile("[HKEY_CURRENT_USER\\Software\\Existing]\n\"v\"=\"1\"\n").process();
  struct Case {
    const char* setup;  // SQL run on the database before the script
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"",
       "[-HKEY_CURRENT_USER\\Software\\Existing]\n"
       "[HKEY_CURRENT_USER\\Software\\New]\n\"v\"=\"1\"\n"
       "[HKEY_LOCAL_MACHINE\\Software\\X]\n",
       "RegFile.getRootKey(HKEY_LOCAL_MACHINE) failed: HKEY_LOCAL_MACHINE is not supported"},
      {"", "[HKEY_CURRENT_USER\\Software\\New]\n[hkey_Users\\X]\n",
       "RegFile.getRootKey(hkey_Users) failed: hkey_Users is not supported"},
      {"", "[HKEY_CURRENT_USER\\Software\\New]\n\"v\"=\"1\"\n[HKEY_CURRENT_USER\\]\n\"w\"=\"2\"\n",
       "RegistryKey.setValue(w, 2, string) failed for root key"},
      // A value line that adds nothing: an unknown type tag, data that is no UTF-16.
      {"", "[HKEY_CURRENT_USER\\Software\\New]\n\"v\"=\"1\"\n\"odd\"=hex(3):01,02\n",
       "RegistryKey.setValue(odd, (no value), unknown) failed\n"
       "  Error in RegistryKey.setValue(odd, (no value), unknown), value is missing"},
      {"",
       "[-HKEY_CURRENT_USER\\Software\\Existing]\n"
       "[HKEY_CURRENT_USER\\Software\\New]\n\"text\"=hex(2):61,00,62\n",
       "RegistryKey.setValue(text, (no value), expandString) failed\n"
       "  Error in RegistryKey.setValue(text, (no value), expandString), value is missing"},
      // A row that is its own parent: deleting it finds the cycle.
      {"INSERT INTO HKEY_CURRENT_USER VALUES (-1, -1, 'Loop', NULL)",
       "[-HKEY_CURRENT_USER\\Loop]\n",
       "RegistryKey.deleteSubKeyTree(Loop, false) failed\n"
       "  RegistryKey.deleteSubKeyTreeRecursive(-1, -1) failed\n"
       "    Error in RegistryKey.deleteSubKeyTreeRecursive(-1, -1): key -1 lies below itself, "
       "the parent_id links form a cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    if (*c.setup != '\0') exec(c.setup);
    const std::string before = state();
    EXPECT_EQ(failure(c.script), c.error);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(openHandles(), 0);
  }
}

TEST_F(RegFileProcessTest, MissingKeysAndValuesAreNoError) {
  RegFile("[-HKEY_CURRENT_USER\\Software\\Nothing]\n[HKEY_CURRENT_USER\\Software]\n\"none\"=-\n")
      .process();
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\Nothing deleted",
                                                     "HKEY_CURRENT_USER\\Software created"}));
  EXPECT_EQ(query("SELECT count(*) FROM HKEY_CURRENT_USER"), "1\n");
}

TEST_F(RegFileProcessTest, DeleteValueLinesRemoveValues) {
  RegFile("[HKEY_CURRENT_USER\\Software\\K]\n\"a\"=\"1\"\n\"b\"=\"2\"\n").process();
  RegFile("[HKEY_CURRENT_USER\\Software\\K]\n\"A\"=-\n").process();
  EXPECT_EQ(query("SELECT name FROM HKEY_CURRENT_USER_values"), "b\n");
}

TEST_F(RegFileProcessTest, ASecondProcessAppliesNothingOfTheSameScript) {
  RegFile file("[HKEY_CURRENT_USER\\Software\\Once]\n");
  file.process();
  EXPECT_EQ((*file.regKeys())[0]->name, "Software\\Once");
  exec("DELETE FROM HKEY_CURRENT_USER WHERE name='Once'");
  file.process();
  EXPECT_EQ(query("SELECT count(*) FROM HKEY_CURRENT_USER"), "1\n");
}

// ---- Waiting for another connection

// Another connection's lock is waited for, as the busy timeout promises, also a writer
// that holds the reserved lock in the middle of its own transaction: the script takes
// the write lock before it reads anything. Nothing is logged twice.
TEST_F(RegFileProcessTest, AnotherConnectionsLockMakesTheScriptWait) {
  for (const char* begin : {"BEGIN EXCLUSIVE TRANSACTION;", "BEGIN IMMEDIATE TRANSACTION;"}) {
    SCOPED_TRACE(begin);
    std::filesystem::remove(sandbox_.logHostPath());
    {
      doubles::LockHolder office(
          sandbox_.databaseHostPath(),
          std::string(begin) +
              "INSERT INTO HKEY_CURRENT_USER (parent_id, name) VALUES (1, 'Other');");
      const auto start = std::chrono::steady_clock::now();
      office.releaseAfter(std::chrono::milliseconds(1000));
      RegFile(registrationScript("Quorvale")).process();
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    }
    EXPECT_EQ(query("SELECT count(*) FROM HKEY_CURRENT_USER WHERE name IN ('Other', 'Quorvale')"),
              "2\n");
    EXPECT_EQ(logMessages().size(), 4u);
    query("DELETE FROM HKEY_CURRENT_USER WHERE name = 'Other'");
  }
}

// Two processes apply large scripts to one database at the same time, round after
// round: both succeed every time, and the database is what one order of the two
// gives. Each script replaces one shared subtree and adds a key of its own.
TEST_F(RegFileProcessTest, TwoProcessesApplyingAtOnceBothSucceedInOneOrderOrTheOther) {
  const auto script = [](const std::string& writer) {
    std::string text = "[-HKEY_CURRENT_USER\\Software\\Shared]\n[HKEY_CURRENT_USER\\Software\\Own" +
                       writer + "]\n\"by\"=\"" + writer + "\"\n";
    for (int i = 0; i < 400; ++i) {
      text += "[HKEY_CURRENT_USER\\Software\\Shared\\Key" + std::to_string(i) + "]\n\"by\"=\"" +
              writer + "\"\n\"n\"=dword:0000000" + std::to_string(i % 10) + "\n";
    }
    return text;
  };
  // Parsed once: each child applies its own copy.
  RegFile parsed[] = {RegFile(script("A")), RegFile(script("B"))};
  const std::string file = sandbox_.databaseHostPath();
  const auto restore = [&](const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  std::ifstream in(file, std::ios::binary);
  const std::string initial{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  // A child that applies one script, once `gate` (a pipe's reading end, or -1) opens.
  const auto apply = [&](int writer, int gate) {
    const pid_t child = fork();
    if (child == 0) {
      char start;
      if (gate != -1 && read(gate, &start, 1) != 1) _exit(3);
      try {
        parsed[writer].process();
      } catch (const platform::Error& error) {
        std::fprintf(stderr, "writer %d: %s\n", writer, error.description().c_str());
        _exit(1);
      }
      _exit(0);
    }
    return child;
  };
  const auto succeeded = [](pid_t child) {
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  };

  // The two orders, one after the other.
  std::string orders[2];
  for (int first = 0; first < 2; ++first) {
    restore(initial);
    ASSERT_TRUE(succeeded(apply(first, -1)));
    ASSERT_TRUE(succeeded(apply(1 - first, -1)));
    orders[first] = state();
  }
  ASSERT_NE(orders[0], orders[1]);

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    restore(initial);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t children[] = {apply(0, gate[0]), apply(1, gate[0])};
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "gg", 2), 2);  // both start at once
    close(gate[1]);
    EXPECT_TRUE(succeeded(children[0]));
    EXPECT_TRUE(succeeded(children[1]));
    const std::string after = state();
    EXPECT_TRUE(after == orders[0] || after == orders[1]);
  }
}

// ---- A process killed in the middle

// The file manager of a process that is killed (SIGKILL, by itself) when it opens the
// log for its `entry`th entry.
class KilledAtLogEntry : public platform::ForwardingFileManager {
 public:
  explicit KilledAtLogEntry(int entry)
      : ForwardingFileManager(platform::FileManager::defaultInstance()), left_(entry) {}
  std::unique_ptr<platform::FileHandle> openForWriting(const std::string& path) override {
    if (--left_ == 0) kill(getpid(), SIGKILL);
    return ForwardingFileManager::openForWriting(path);
  }

 private:
  int left_;
};

TEST_F(RegFileProcessTest, AProcessKilledWhileApplyingLeavesTheDatabaseAsBefore) {
  std::string script = "[-HKEY_CURRENT_USER\\Software\\Old]\n";
  for (int i = 0; i < 5000; ++i) {
    script += "[HKEY_CURRENT_USER\\Software\\Bulk\\Key" + std::to_string(i) +
              "]\n\"s\"=\"text\"\n\"d\"=dword:00000007\n\"b\"=hex:01,02\n"
              "\"q\"=hex(b):01,00,00,00,00,00,00,00\n";
  }
  RegFile("[HKEY_CURRENT_USER\\Software\\Old\\Sub]\n\"v\"=\"1\"\n").process();
  const std::string before = state();

  RegFile killed(script);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Killed at its 1000th log entry, a few hundred keys in: far from the end of its
    // transaction, whatever the machine's load.
    KilledAtLogEntry files(1000);
    platform::ScopedOverride<platform::FileManager> useFiles(files);
    try {
      killed.process();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the child was not killed while applying";

  // The killed transaction left its journal; the next connection rolls it back.
  EXPECT_TRUE(fs::exists(sandbox_.databaseHostPath() + "-journal"));
  EXPECT_EQ(state(), before);

  // And the same script, run to its end, applies completely.
  RegFile(script).process();
  EXPECT_EQ(query("SELECT count(*) FROM HKEY_CURRENT_USER_values v JOIN HKEY_CURRENT_USER k "
                  "USING (node_id) WHERE k.name LIKE 'Key%'"),
            "20000\n");
  EXPECT_EQ(query("SELECT count(*) FROM HKEY_CURRENT_USER WHERE name IN ('Old', 'Sub')"), "0\n");
}

// ---- Opening

// Without the database file the engine makes it, empty, and the first statement finds
// no table; without Office's group container there is nowhere to make it. Either way
// the script fails with the engine's error and logs nothing.
struct MissingCase {
  const char* name;
  sandbox::SandboxOptions options;
  const std::type_info* errorType;
  const char* error;
  bool emptyFileMade;
};

class OpeningTest : public RegFileProcessTest, public ::testing::WithParamInterface<MissingCase> {
 protected:
  OpeningTest() : RegFileProcessTest(GetParam().options) {}
};

TEST_P(OpeningTest, FailsWithTheEnginesError) {
  const MissingCase& c = GetParam();
  try {
    RegFile("[HKEY_CURRENT_USER\\Software\\X]\n").process();
    FAIL() << "no error";
  } catch (const platform::Error& error) {
    EXPECT_EQ(typeid(error), *c.errorType);
    EXPECT_EQ(error.description(), c.error);
  }
  const std::string file = sandbox_.host(sandbox_.databasePath());
  EXPECT_EQ(fs::exists(file), c.emptyFileMade);
  if (c.emptyFileMade) {
    EXPECT_EQ(fs::file_size(file), 0u);
  }
  EXPECT_TRUE(logMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Missing, OpeningTest,
    ::testing::Values(
        MissingCase{"Database",
                    {.registryDatabase = false},
                    &typeid(Exception),
                    "RegistryKey.createSubkey() failed\n"
                    "  Getting node_id for Software in RegistryKey.createSubKey(Software\\X) "
                    "failed\n"
                    "    no such table: HKEY_CURRENT_USER (code: 1)",
                    true},
        MissingCase{"Container",
                    {.officeContainer = false},
                    &typeid(DatabaseError),
                    "unable to open database file (code: 14)",
                    false}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace qvd
