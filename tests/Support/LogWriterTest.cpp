#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/FolderSwap.h"
#include "Doubles/ManualClock.h"
#include "Doubles/OutsideFolder.h"
#include "Exceptions/Exception.h"
#include "Helpers/LogWriter.h"
#include "Platform/Error.h"
#include "Sandbox/Sandbox.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;
using doubles::FaultyFileManager;
using doubles::FileOperation;
using doubles::ManualClock;

constexpr const char* kDate = "2025-01-31 14:05:09 +0000";

// An error whose text is empty.
class SilentError : public platform::SharedError<SilentError> {
 public:
  std::string description() const override { return {}; }
};

// A sandboxed home with a manual clock and a fault-injecting file manager in place.
class LogWriterTest : public ::testing::Test {
 protected:
  std::string logs() const { return sandbox_.host(sandbox_.home() + "/Library/Logs"); }

  // Logs, and checks that nothing reached the console.
  void log(const std::string& message, const platform::Error* error = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(LogWriter::log(message, error));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }

  sandbox::Sandbox sandbox_;
  ManualClock clock_;
  FaultyFileManager files_;
  platform::ScopedOverride<platform::Clock> useClock_{clock_};
  platform::ScopedOverride<platform::FileManager> useFiles_{files_};
};

TEST_F(LogWriterTest, FirstCallCreatesTheFolderAndTheFileWithOneEntry) {
  ASSERT_FALSE(fs::exists(logs()));
  log("PowerPoint not installed");
  EXPECT_EQ(sandbox_.readLog(), std::string(kDate) + "  PowerPoint not installed\n");
  EXPECT_TRUE(fs::is_directory(logs()));
}

TEST_F(LogWriterTest, EntriesAreExact) {
  const Exception chain("Unexpected failure",
                        Exception("RegistryKey.createSubKey(Quorvale) failed",
                                  Exception("no such table: HKEY_CURRENT_USER").share())
                            .share());
  const platform::PlatformError fileError = platform::fileError(ENOSPC, "/Users/tester/x", true);
  const SilentError silent;
  struct Case {
    const char* name;
    std::string message;
    const platform::Error* error;
    std::string entry;
  };
  const Case cases[] = {
      {"plain", "Done", nullptr, "  Done\n"},
      {"empty", "", nullptr, "  \n"},
      {"line feeds kept", "a\nb", nullptr, "  a\nb\n"},
      {"non-ASCII", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC", nullptr,
       "  Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\n"},
      {"exception chain", "Unexpected error in checkAccess()", &chain,
       "  Unexpected error in checkAccess()\n" + chain.description() + "\n"},
      {"platform error", "x", &fileError, "  x\n" + fileError.description() + "\n"},
      {"empty error text", "m", &silent, "  m\n\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    log(c.message, c.error);
    expected += kDate + c.entry;
    EXPECT_EQ(sandbox_.readLog(), expected) << c.name;
  }
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 13);  // the chain has 3 lines
}

TEST_F(LogWriterTest, LaterEntriesAreAppendedWithTheirOwnTime) {
  log("first");
  clock_.advance(3661.75);
  log("second");
  EXPECT_EQ(sandbox_.readLog(),
            std::string(kDate) + "  first\n" + "2025-01-31 15:06:10 +0000  second\n");
  // The folder was made for the first entry; the second found it there.
  EXPECT_EQ(files_.callsOf(FileOperation::createDirectory).size(), 1u);
}

// A bound file manager takes every entry in place of the shared one; when the binding
// ends, the one bound before it serves again.
TEST_F(LogWriterTest, BindingsSendEntriesThroughTheirFileManagerWhileTheyLast) {
  FaultyFileManager outer;
  FaultyFileManager inner;
  inner.noSpace();
  {
    LogWriter::Binding first(outer);
    {
      LogWriter::Binding second(inner);
      log("refused by the inner one");
    }
    log("outer");
  }
  log("shared");
  EXPECT_EQ(sandbox_.readLog(), std::string(kDate) + "  outer\n" + kDate + "  shared\n");
  EXPECT_FALSE(inner.callsOf(FileOperation::writeData).empty());
  EXPECT_EQ(outer.callsOf(FileOperation::writeData).size(), 1u);  // made the file
  EXPECT_TRUE(files_.callsOf(FileOperation::writeData).empty());
  EXPECT_EQ(files_.callsOf(FileOperation::openForWriting).size(), 1u);  // appended
}

TEST_F(LogWriterTest, AFileWhereLogsBelongsMeansNothingIsWritten) {
  sandbox_.writeFile(sandbox_.home() + "/Library/Logs", "not a folder");
  log("lost");
  EXPECT_EQ(sandbox_.readFile(sandbox_.home() + "/Library/Logs"), "not a folder");
}

TEST_F(LogWriterTest, FailuresAreSwallowedAndLeaveEarlierEntriesAlone) {
  log("kept");
  const std::string before = sandbox_.readLog();
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"no space", [&] { files_.noSpace(); }},
      {"no permission", [&] { files_.noPermission(); }},
      {"cannot seek", [&] { files_.fail(FileOperation::seekToEnd, EIO); }},
      {"no Library folder", [&] { files_.noStandardFolders(); }},
  };
  for (const auto& c : cases) {
    files_.clearFaults();
    c.fault();
    log("lost");
    EXPECT_EQ(sandbox_.readLog(), before) << c.name;
  }
  files_.clearFaults();
  files_.fail(FileOperation::close, EIO);
  log("written");
  EXPECT_EQ(sandbox_.readLog(), before + kDate + "  written\n");
}

TEST_F(LogWriterTest, AMissingFileIsWrittenWholeWithoutAppending) {
  files_.fail(FileOperation::openForWriting, ENOENT);
  log("first");
  EXPECT_EQ(sandbox_.readLog(), std::string(kDate) + "  first\n");
  const auto writes = files_.callsOf(FileOperation::writeData);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].path, sandbox_.home() + "/Library/Logs/qvdinstall.log");
}

TEST_F(LogWriterTest, AnExistingFileThatDoesNotOpenKeepsItsEntries) {
  log("old");
  files_.clearCalls();
  files_.fail(FileOperation::openForWriting, EMFILE);
  log("new");
  EXPECT_EQ(sandbox_.readLog(), std::string(kDate) + "  old\n");
  EXPECT_TRUE(files_.callsOf(FileOperation::writeData).empty());
}

TEST_F(LogWriterTest, ADroppedEntryAndOnlyADroppedOneGoesToTheFailureHookWithItsCause) {
  std::vector<std::string> dropped;
  std::vector<std::string> causes;
  LogWriter::setFailureHook([&](const std::string& entry, const std::string& cause) {
    dropped.push_back(entry);
    causes.push_back(cause);
  });
  struct Unhook {
    ~Unhook() { LogWriter::setFailureHook({}); }
  } unhook;  // also when an assertion ends the test
  const Exception error("disk full");
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* cause;  // a part of the failure's text; none: written
  };
  const Case cases[] = {
      {"first entry, no space: the new file stays empty", [&] { files_.noSpace(); },
       "No space left on device"},
      {"written", [] {}, nullptr},
      {"no space", [&] { files_.noSpace(); }, "No space left on device"},
      {"cannot seek", [&] { files_.fail(FileOperation::seekToEnd, EIO); }, "Input/output error"},
      {"cannot open", [&] { files_.fail(FileOperation::openForWriting, EACCES); },
       "Permission denied"},
      {"no Library folder", [&] { files_.noStandardFolders(); }, "no Library folder"},
      {"cannot close, written all the same", [&] { files_.fail(FileOperation::close, EIO); },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_.clearFaults();
    c.fault();
    dropped.clear();
    causes.clear();
    log("Unexpected error in checkAccess()", &error);
    if (c.cause == nullptr) {
      EXPECT_EQ(dropped, std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(dropped, std::vector<std::string>{"Unexpected error in checkAccess()\ndisk full"});
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_NE(causes[0].find(c.cause), std::string::npos) << causes[0];
  }
  files_.clearFaults();
  files_.noSpace();
  dropped.clear();
  log("no error");
  EXPECT_EQ(dropped, std::vector<std::string>{"no error"});
  LogWriter::setFailureHook({});
  log("lost without a word");
}

// The log is a file of its own: a hard link to a file outside the root, or a FIFO with
// a reader, where the log goes gets no entry (it is dropped, as on any failure of the
// log), and the file outside stays as it was.
TEST_F(LogWriterTest, ALogThatIsNoFileOfItsOwnGetsNoEntry) {
  doubles::OutsideFolder outside;
  outside.write("secret", "host\n");
  const auto before = outside.snapshot();
  fs::create_directories(logs());
  const std::string log = sandbox_.logHostPath();

  ASSERT_EQ(link(outside.file("secret").c_str(), log.c_str()), 0);
  this->log("through a hard link");
  EXPECT_EQ(outside.snapshot(), before);

  fs::remove(log);
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  const int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  this->log("into a FIFO");
  char received[64];
  EXPECT_LE(read(reader, received, sizeof received), 0);
  close(reader);
  EXPECT_TRUE(fs::is_fifo(log));
}

// An attacker inside the root puts a hard link to a file outside where the log goes,
// over the log and over the link before, again and again, while entries are written:
// every entry meets either the log or the link, and the file outside is never written.
TEST_F(LogWriterTest, AHardLinkPutWhereTheLogGoesDuringTheRunIsNeverWritten) {
  doubles::OutsideFolder outside;
  outside.write("secret", "host\n");
  const auto before = outside.snapshot();
  fs::create_directories(logs());
  const std::string log = sandbox_.logHostPath();
  const std::string staged = log + ".staged";
  std::atomic<bool> running{true};
  std::atomic<long> placed{0};
  std::thread attacker([&] {
    while (running.load(std::memory_order_relaxed)) {
      if (link(outside.file("secret").c_str(), staged.c_str()) == 0 &&
          rename(staged.c_str(), log.c_str()) == 0) {
        ++placed;
      }
      unlink(staged.c_str());
    }
  });
  const int rounds = doubles::raceRounds(400);
  for (int round = 0; round < rounds || (placed.load() == 0 && round < 100 * rounds); ++round) {
    LogWriter::log("entry");
  }
  running = false;
  attacker.join();
  EXPECT_GT(placed.load(), 0);
  EXPECT_EQ(outside.snapshot(), before);
}

}  // namespace
}  // namespace qvd
