// The registry database's folders are swapped for links to a decoy outside the root,
// atomically and in a tight loop, while scripts are applied again and again: the
// database and its journal are only ever opened, changed and removed inside the root.
// Nor is a hard link to a file outside, put where the journal goes while scripts run,
// ever written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Doubles/FolderSwap.h"
#include "Doubles/OutsideFolder.h"
#include "Doubles/SqliteConnection.h"
#include "Exceptions/Exception.h"
#include "Platform/FileSystemView.h"
#include "Registry/RegFile.h"
#include "Sandbox/Sandbox.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScript =
    "[-HKEY_CURRENT_USER\\Software\\Quorvale]\n"
    "[HKEY_CURRENT_USER\\Software\\Quorvale]\n"
    "\"AutoLoad\"=dword:00000001\n"
    "\"Path\"=\"~/Library/Quorvale\"\n";

struct Swapped {
  const char* name;
  const char* folder;  // below the group container, "" for the container itself
  bool kernelWalk;
};

class RegFileRaceTest : public ::testing::TestWithParam<Swapped> {
 protected:
  void TearDown() override { platform::setKernelWalkAllowed(true); }
};

TEST_P(RegFileRaceTest, TheDatabaseAndItsJournalStayInsideTheRoot) {
  const Swapped swapped = GetParam();
  sandbox::Sandbox sandbox;
  const std::string folder =
      sandbox.host(sandbox.container()) + (*swapped.folder != '\0' ? "/" : "") + swapped.folder;
  // The decoy holds a copy of what the folder holds, the database included.
  doubles::OutsideFolder decoy;
  fs::copy(folder, decoy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto before = decoy.snapshot();
  doubles::DecoyWatch watch(decoy.path());
  platform::setKernelWalkAllowed(swapped.kernelWalk);

  doubles::FolderSwap swap(folder, decoy.path());
  swap.start();
  const long swapsBefore = swap.swaps();
  const int rounds = doubles::raceRounds(60);
  // A loaded machine may leave the swapping thread off the processor for a while, with
  // the link in place (or the folder) throughout: the rounds go on until the folder was
  // swapped during them and a script was applied too.
  int applied = 0;
  for (int round = 0;
       round < rounds || ((applied == 0 || swap.swaps() == swapsBefore) && round < 100 * rounds);
       ++round) {
    try {
      RegFile(kScript).process();
      ++applied;
    } catch (const std::exception&) {
      // A folder that is a link at the moment may fail the script; only acting
      // outside would be wrong.
    }
  }
  swap.stop();
  platform::setKernelWalkAllowed(true);

  EXPECT_GT(swap.swaps(), swapsBefore);
  EXPECT_GT(applied, 0);
  EXPECT_EQ(watch.events(), std::vector<std::string>{});
  EXPECT_EQ(decoy.snapshot(), before);
  EXPECT_EQ(doubles::RawConnection(sandbox.databaseHostPath())
                .query("SELECT count(*) FROM HKEY_CURRENT_USER WHERE name='Quorvale'"),
            "1\n");
  EXPECT_FALSE(fs::exists(sandbox.databaseHostPath() + "-journal"));
}

// An attacker inside the root puts a hard link to a file outside where the journal
// goes, again and again, over the engine's own journal too, while scripts are
// applied: a script may fail, but the file outside keeps its content, its permissions
// and its owner, and the database stays whole.
TEST(RegFileJournalRace, AJournalLinkedOutsideIsNeverWrittenThrough) {
  sandbox::Sandbox sandbox;
  doubles::OutsideFolder outside;
  outside.write("secret", "");  // an empty journal is not played back: it is written
  const bool superuser = geteuid() == 0;
  if (superuser) {
    ASSERT_EQ(chown(outside.file("secret").c_str(), 65534, 65534), 0);
  }
  const auto before = outside.snapshot();
  const std::string journal = sandbox.databaseHostPath() + "-journal";
  const std::string staged = journal + ".staged";

  std::atomic<bool> running{true};
  std::atomic<long> placed{0};
  std::thread attacker([&] {
    while (running.load(std::memory_order_relaxed)) {
      if (link(outside.file("secret").c_str(), staged.c_str()) == 0 &&
          rename(staged.c_str(), journal.c_str()) == 0) {
        ++placed;
      }
      unlink(staged.c_str());
      // Gone again now and then, so that the engine makes journals of its own.
      if (placed.load() % 2 == 0) unlink(journal.c_str());
    }
  });
  const int rounds = doubles::raceRounds(60);
  int applied = 0;
  int refused = 0;
  for (int round = 0;
       round < rounds || ((applied == 0 || placed.load() == 0) && round < 100 * rounds); ++round) {
    try {
      RegFile(kScript).process();
      ++applied;
    } catch (const std::exception&) {
      ++refused;
    }
  }
  running = false;
  attacker.join();
  unlink(journal.c_str());

  EXPECT_GT(placed.load(), 0);
  EXPECT_GT(applied, 0);
  EXPECT_EQ(outside.snapshot(), before);
  struct stat owner {};
  ASSERT_EQ(stat(outside.file("secret").c_str(), &owner), 0);
  if (superuser) {
    EXPECT_EQ(owner.st_uid, 65534u);
  }
  doubles::RawConnection database(sandbox.databaseHostPath());
  EXPECT_EQ(database.query("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(database.query("SELECT count(*) FROM HKEY_CURRENT_USER WHERE name='Quorvale'"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RegFileRaceTest,
    ::testing::Values(Swapped{"DatabaseFolder", "MicrosoftRegistrationDB", true},
                      Swapped{"GroupContainer", "", true},
                      Swapped{"DatabaseFolderOnDescriptors", "MicrosoftRegistrationDB", false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace qvd
