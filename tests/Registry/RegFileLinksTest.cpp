// Office's registry database reached through symbolic links inside the sandbox's root:
// a link with a macOS target leads to the database there, and a link that names a
// host item outside the root never lets a script reach it. Neither does a hard link,
// nor a FIFO where the journal goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Doubles/OutsideFolder.h"
#include "Doubles/SqliteConnection.h"
#include "Platform/Error.h"
#include "Registry/DatabaseError.h"
#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScript =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns\\Quorvale]\n"
    "\"AutoLoad\"=dword:00000001\n";
constexpr const char* kRealFile = "MicrosoftRegistrationDB/MicrosoftRegistrationDB_1700000000.reg";
constexpr const char* kAddInQuery = "SELECT count(*) FROM HKEY_CURRENT_USER WHERE name='Quorvale'";

// Replaces the item at a macOS path of the sandbox by a link whose target text is
// `target`.
void replaceByLink(const sandbox::Sandbox& sandbox, const std::string& place,
                   const std::string& target) {
  fs::remove_all(sandbox.host(place));
  fs::create_symlink(target, sandbox.host(place));
}

TEST(RegFileThroughLinks, LinksWithMacOSTargetsLeadToTheDatabaseInsideTheRoot) {
  struct Case {
    const char* name;
    std::string realFolder;  // macOS path of the folder that holds the real file afterwards
  };
  for (const Case& c : {Case{"container", "/Volumes/Office"}, Case{"database link", ""}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    std::string realFolder = sandbox.container();
    if (std::string(c.name) == "container") {
      // The whole group container elsewhere in the root, reached by an absolute link.
      fs::create_directories(sandbox.host("/Volumes"));
      fs::rename(sandbox.host(sandbox.container()), sandbox.host(c.realFolder));
      fs::create_symlink(c.realFolder, sandbox.host(sandbox.container()));
      realFolder = c.realFolder;
    } else {
      // Office's own link, with an absolute macOS target in place of its relative one.
      replaceByLink(sandbox, sandbox.databasePath(), sandbox.container() + "/" + kRealFile);
    }

    RegFile(kScript).process();

    const std::string realFile = sandbox.host(realFolder + "/" + kRealFile);
    EXPECT_EQ(doubles::RawConnection(realFile).query(kAddInQuery), "1\n");
    EXPECT_TRUE(fs::is_symlink(sandbox.host(realFolder + "/MicrosoftRegistrationDB.reg")));
    EXPECT_FALSE(fs::exists(realFile + "-journal"));
    // Nothing was created beside the link, as a database of its own or a journal.
    for (const auto& entry : fs::directory_iterator(sandbox.host(realFolder))) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "MicrosoftRegistrationDB" || name == "MicrosoftRegistrationDB.reg" ||
                  name == "User Content.localized")
          << name;
    }
  }
}

TEST(RegFileThroughLinks, LinksToHostItemsNeverLetAScriptReachThem) {
  struct Case {
    const char* name;
    bool linkContainer;  // else the database link itself
  };
  for (const Case& c : {Case{"container", true}, Case{"database link", false}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    // A host folder laid out as Office's group container, with a database of its own.
    doubles::OutsideFolder outside;
    fs::create_directories(outside.file("MicrosoftRegistrationDB"));
    sandbox::createOfficeDatabase(outside.file(kRealFile));
    fs::create_symlink(kRealFile, outside.file("MicrosoftRegistrationDB.reg"));
    const auto before = outside.snapshot();
    if (c.linkContainer) {
      replaceByLink(sandbox, sandbox.container(), outside.path());
    } else {
      replaceByLink(sandbox, sandbox.databasePath(), outside.file(kRealFile));
    }

    try {
      RegFile(kScript).process();
      ADD_FAILURE() << "the script was applied";
    } catch (const DatabaseError& error) {
      // The host path, taken inside the root, leads to a folder that is not there.
      EXPECT_EQ(error.description(), "unable to open database file (code: 14)");
    }
    EXPECT_EQ(outside.snapshot(), before);
    EXPECT_EQ(doubles::RawConnection(outside.file(kRealFile)).query(kAddInQuery), "0\n");
  }
}

// A link that leads back to itself cannot be opened, and the engine never sees it.
TEST(RegFileThroughLinks, ALinkLoopFailsAsAFileThatCannotBeOpened) {
  sandbox::Sandbox sandbox;
  replaceByLink(sandbox, sandbox.databasePath(), sandbox.databasePath());
  try {
    RegFile(kScript).process();
    ADD_FAILURE() << "the script was applied";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.description(), "unable to open database file (code: 14)");
  }
}

// What applying the script comes to, in a child process that an alarm ends should it
// block: "applied", the error's text, or "blocked".
std::string outcomeInAChild() {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    alarm(60);
    std::string outcome = "applied";
    try {
      RegFile(kScript).process();
    } catch (const platform::Error& error) {
      outcome = error.description();
    }
    const ssize_t written = write(pipeEnds[1], outcome.data(), outcome.size());
    _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string outcome;
  char buffer[512];
  ssize_t count = 0;
  while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    outcome.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? "blocked" : outcome;
}

// The database file and its journal are regular files that only the store reaches: a
// FIFO where the journal goes, or a hard link to a file outside the root there or in
// the database file's place, fails the script with the engine's "unable to open"
// before anything is applied. Nothing blocks, and the file outside keeps its content,
// its permissions and its owner.
TEST(RegFileThroughLinks, AJournalOrDatabaseThatIsNoFileOfItsOwnFailsTheScript) {
  enum class Kind { fifoJournal, linkedJournal, linkedEmptyJournal, linkedDatabase };
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"FIFO journal", Kind::fifoJournal},
                        Case{"journal linked outside", Kind::linkedJournal},
                        Case{"empty journal linked outside", Kind::linkedEmptyJournal},
                        Case{"database linked outside", Kind::linkedDatabase}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    const std::string database = sandbox.databaseHostPath();
    const std::string journal = database + "-journal";
    doubles::OutsideFolder outside;
    if (c.kind == Kind::linkedDatabase) {
      sandbox::createOfficeDatabase(outside.file("secret"));
    } else {
      outside.write("secret", c.kind == Kind::linkedEmptyJournal ? "" : "host");
    }
    struct stat owner {};
    // As the superuser the engine gives its journal the database's owner.
    const bool superuser = geteuid() == 0;
    if (superuser) {
      ASSERT_EQ(chown(outside.file("secret").c_str(), 65534, 65534), 0);
    }
    const auto before = outside.snapshot();
    switch (c.kind) {
      case Kind::fifoJournal:
        ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
        break;
      case Kind::linkedDatabase:
        fs::remove(database);
        ASSERT_EQ(link(outside.file("secret").c_str(), database.c_str()), 0);
        break;
      default:
        ASSERT_EQ(link(outside.file("secret").c_str(), journal.c_str()), 0);
    }

    // In a child of its own, which a FIFO could block for good.
    const std::string outcome = outcomeInAChild();
    EXPECT_NE(outcome.find("unable to open database file (code: 14)"), std::string::npos)
        << outcome;

    EXPECT_EQ(outside.snapshot(), before);
    ASSERT_EQ(stat(outside.file("secret").c_str(), &owner), 0);
    if (superuser) {
      EXPECT_EQ(owner.st_uid, 65534u);
    }
    fs::remove(journal);
    if (c.kind != Kind::linkedDatabase) {
      EXPECT_EQ(doubles::RawConnection(database).query(kAddInQuery), "0\n");
    }
  }
}

}  // namespace
}  // namespace qvd
