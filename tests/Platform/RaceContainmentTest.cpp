// The root holds while the file system changes under it: a folder on the paths of the
// file manager's operations is swapped for a link to a decoy folder outside the root,
// atomically and in a tight loop, while every operation runs again and again; nothing
// in the decoy is ever opened, read, written, changed, created or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Doubles/FolderSwap.h"
#include "Doubles/OutsideFolder.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Sandbox/Sandbox.h"

namespace qvd::platform {
namespace {

namespace fs = std::filesystem;

// Each operation of the file manager on the swapped folder "/work/dir", in pairs that
// leave the folder as they found it.
std::vector<std::function<void(FileManager&)>> everyOperation() {
  const std::string dir = "/work/dir";
  return {
      [=](FileManager& f) { f.fileExists(dir + "/file"); },
      [=](FileManager& f) { f.contentsOfDirectory(dir); },
      [=](FileManager& f) { f.contentsOfDirectory(dir + "/sub"); },
      [=](FileManager& f) { f.contentsOfFile(dir + "/file"); },
      [=](FileManager& f) { f.createDirectory(dir + "/made", false, 0700); },
      [=](FileManager& f) { f.removeItem(dir + "/made"); },
      [=](FileManager& f) { f.createDirectory(dir + "/deep/er", true, 0700); },
      [=](FileManager& f) { f.removeItem(dir + "/deep"); },
      [=](FileManager& f) { f.createFile(dir + "/created", "x", 0600); },
      [=](FileManager& f) { f.removeItem(dir + "/created"); },
      [=](FileManager& f) { f.writeData(dir + "/plain", "plain", false); },
      [=](FileManager& f) { f.writeData(dir + "/atomic", "atomic", true); },
      [=](FileManager& f) { f.copyItem(dir + "/file", dir + "/copy"); },
      [=](FileManager& f) { f.removeItem(dir + "/copy"); },
      [=](FileManager& f) { f.copyItem(dir + "/sub", dir + "/subcopy"); },
      [=](FileManager& f) { f.removeItem(dir + "/subcopy"); },
      [=](FileManager& f) { f.setPosixPermissions(dir + "/file", 0640); },
      [=](FileManager& f) { f.setPosixPermissions(dir + "/sub", 0750); },
      [=](FileManager& f) { f.createSymbolicLink(dir + "/link", "/x"); },
      [=](FileManager& f) { f.removeItem(dir + "/link"); },
      [=](FileManager& f) {
        auto handle = f.openForWriting(dir + "/file");
        handle->seekToEnd();
        handle->write("+");
        handle->close();
      },
  };
}

struct Race {
  const char* name;
  bool kernelWalk;    // the kernel's walk inside the root, or the walk on descriptors
  bool climbingLink;  // a relative link that climbs, or the decoy's absolute host path
};

class RaceContainmentTest : public ::testing::TestWithParam<Race> {
 protected:
  void TearDown() override { setKernelWalkAllowed(true); }
};

TEST_P(RaceContainmentTest, NoOperationReachesTheDecoyWhileItsFolderIsSwapped) {
  const Race race = GetParam();
  sandbox::SandboxOptions options;
  options.officeContainer = false;
  options.addInFolder = false;
  sandbox::Sandbox sandbox(options);
  // The folder and the decoy hold the same items, so that an operation led outside
  // would find what it looks for there and act.
  doubles::OutsideFolder decoy;
  for (const std::string name : {"file", "sub/inner", "plain", "atomic"}) {
    sandbox.writeFile("/work/dir/" + name, "inside");
    decoy.write(name, "decoy");
  }
  const auto before = decoy.snapshot();
  doubles::DecoyWatch watch(decoy.path());
  const std::string target =
      race.climbingLink ? "../../../../../../../../../.." + decoy.path() : decoy.path();
  setKernelWalkAllowed(race.kernelWalk);

  auto& files = FileManager::defaultInstance();
  const auto operations = everyOperation();
  doubles::FolderSwap swap(sandbox.host("/work/dir"), target);
  swap.start();
  // A loaded machine may keep the swapping thread off the processor for a while: the
  // rounds go on until the folder was swapped during them too.
  const long swapsBefore = swap.swaps();
  const int rounds = doubles::raceRounds(150);
  for (int round = 0; round < rounds || (swap.swaps() == swapsBefore && round < 100 * rounds);
       ++round) {
    for (const auto& operation : operations) {
      try {
        operation(files);
      } catch (const PlatformError&) {
        // Failing is fine; acting outside is not.
      }
    }
  }
  swap.stop();
  setKernelWalkAllowed(true);

  EXPECT_GT(swap.swaps(), swapsBefore);
  EXPECT_EQ(watch.events(), std::vector<std::string>{});
  EXPECT_EQ(decoy.snapshot(), before);
  // The operations did act inside the root.
  EXPECT_TRUE(fs::exists(sandbox.host("/work/dir/atomic")));
}

// A copy's source is swapped with a FIFO, atomically and in a tight loop, while it is
// copied again and again: a copy fails, or holds the whole file; it never waits on the
// FIFO, nor copies it as an empty file.
TEST(SourceSwapRace, ACopyIsOfTheFileOrNothingWhileItsSourceIsSwappedWithAFifo) {
  sandbox::SandboxOptions options;
  options.officeContainer = false;
  options.addInFolder = false;
  sandbox::Sandbox sandbox(options);
  const std::string content(100000, 's');
  sandbox.writeFile("/Program/qvd.scpt", content);
  const std::string source = sandbox.host("/Program/qvd.scpt");
  const std::string fifo = sandbox.host("/Program/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> running{true};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (running.load(std::memory_order_relaxed)) {
      if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  auto& files = FileManager::defaultInstance();
  const int rounds = doubles::raceRounds(300);
  int copied = 0;
  int wrong = 0;
  for (int round = 0;
       round < rounds || ((copied == 0 || swaps.load() == 0) && round < 100 * rounds); ++round) {
    try {
      files.copyItem("/Program/qvd.scpt", "/copy", 0600);
      ++copied;
      if (files.contentsOfFile("/copy") != content) ++wrong;
      files.removeItem("/copy");
    } catch (const PlatformError&) {
      // The FIFO at the moment: refused.
    }
  }
  running = false;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(copied, 0);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Walks, RaceContainmentTest,
                         ::testing::Values(Race{"KernelAbsolute", true, false},
                                           Race{"KernelClimbing", true, true},
                                           Race{"DescriptorsAbsolute", false, false},
                                           Race{"DescriptorsClimbing", false, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace qvd::platform
