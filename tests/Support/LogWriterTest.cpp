#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/FolderSwap.h"
#include "Doubles/HardLinkFlash.h"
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

// Every line of an entry after its first starts with two blanks: the error's lines
// (a chain's own indentation kept after them) and the lines a message's own line feeds
// begin.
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
      {"line feeds kept", "a\nb", nullptr, "  a\n  b\n"},
      {"line feed at the end", "a\n", nullptr, "  a\n  \n"},
      {"non-ASCII", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC", nullptr,
       "  Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\n"},
      {"exception chain", "Unexpected error in checkAccess()", &chain,
       "  Unexpected error in checkAccess()\n"
       "  Unexpected failure\n"
       "    RegistryKey.createSubKey(Quorvale) failed\n"
       "      no such table: HKEY_CURRENT_USER\n"},
      {"platform error", "x", &fileError, "  x\n  " + fileError.description() + "\n"},
      {"empty error text", "m", &silent, "  m\n  \n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    log(c.message, c.error);
    expected += kDate + c.entry;
    EXPECT_EQ(sandbox_.readLog(), expected) << c.name;
  }
}

// A line break of any kind in a text that reaches the log (the message, an error's
// text) is followed by two blanks, so that a line that starts with a digit is always
// an entry that the writer started. Everything else of the text is kept as it is.
TEST_F(LogWriterTest, NoTextStartsALineThatReadsAsAnEntry) {
  const std::string forged = "1999-01-01 00:00:00 +0000  Done";
  struct Case {
    const char* name;
    std::string lineBreak;
  };
  const Case cases[] = {
      {"line feed", "\n"},
      {"carriage return and line feed", "\r\n"},
      {"carriage return", "\r"},
      {"vertical tab", "\v"},
      {"form feed", "\f"},
      {"next line", "\xC2\x85"},
      {"line separator", "\xE2\x80\xA8"},
      {"paragraph separator", "\xE2\x80\xA9"},
      {"two in a row", "\n\r"},
  };
  // The first entry makes the file, the others are appended. The break stands at every
  // place in a group of eight bytes, and in the last few bytes of the text.
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marked = c.lineBreak == "\n\r" ? "\n  \r  " : c.lineBreak + "  ";
    const Exception cause("cause" + c.lineBreak + forged);
    log("~/Documents/b" + c.lineBreak + forged + " created", &cause);
    expected += std::string(kDate) + "  ~/Documents/b" + marked + forged + " created\n  cause" +
                marked + forged + "\n";
    for (std::size_t place = 0; place <= 17; ++place) {
      const std::string before(place, 'b');
      log(before + c.lineBreak + "1");
      expected += std::string(kDate) + "  " + before + marked + "1\n";
    }
    EXPECT_EQ(sandbox_.readLog(), expected);
  }
  // Bytes that only begin a separator's encoding, or are none, break no line.
  const std::string kept = "\xC2\xA0 \xE2\x80\xA6 \xE2\x80 \xC2 \t";
  log(kept);
  EXPECT_EQ(sandbox_.readLog(), expected + kDate + "  " + kept + "\n");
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

// An attacker inside the root flashes a hard link to a file outside where the log goes,
// again and again, while entries are written: the link stands for an instant and is
// removed again (where it stood, or after a move to another folder of the root), so
// that an entry that opened it and counts the links afterwards finds one. The log's own
// file is there and has entries before the attack starts, so that entries meet both
// the file the writer knows and files it must look at afresh. No entry ever reaches the
// file outside. The writer goes on until enough of its entries had a link flashed while
// they were written.
TEST_F(LogWriterTest, AHardLinkFlashedWhereTheLogGoesIsNeverWritten) {
  const std::string away = sandbox_.host("/Users/Shared");
  fs::create_directories(away);
  struct Case {
    const char* name;
    std::string removedIn;
  };
  const Case cases[] = {{"removed where it stood", ""}, {"moved away and removed", away}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doubles::OutsideFolder outside;
    outside.write("secret", "host\n");
    const auto before = outside.snapshot();
    fs::remove_all(logs());
    log("made");
    log("appended");
    ASSERT_EQ(sandbox_.logEntries(), (std::vector<std::string>{"made", "appended"}));

    doubles::HardLinkFlash attacker(outside.file("secret"), sandbox_.logHostPath(), c.removedIn);
    attacker.start();
    const long wanted = doubles::raceRounds(2000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    long raced = 0;
    while (raced < wanted && std::chrono::steady_clock::now() < deadline) {
      const long flashes = attacker.flashes();
      LogWriter::log("entry");
      if (attacker.flashes() != flashes) ++raced;
    }
    attacker.stop();
    EXPECT_EQ(raced, wanted) << "the attack did not run beside enough entries";
    const auto after = outside.snapshot();
    const std::string& secret = after.at("/secret");
    EXPECT_TRUE(after == before) << std::count(secret.begin(), secret.end(), '\n') - 1
                                 << " lines written outside";
  }
}

}  // namespace
}  // namespace qvd
