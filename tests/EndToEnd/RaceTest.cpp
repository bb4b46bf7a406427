// The built installer, run as a process again and again while one folder on its install
// path is swapped for a link to a decoy folder outside the root, atomically and in a
// tight loop: whatever the installer manages or fails to do, nothing in the decoy is
// ever opened, read, written, changed, removed or started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Doubles/FolderSwap.h"
#include "Doubles/HardLinkFlash.h"
#include "Doubles/OutsideFolder.h"
#include "InstallerProcess.h"
#include "Sandbox/Sandbox.h"

namespace qvd::endtoend {
namespace {

namespace fs = std::filesystem;

const std::string kHome = "/Users/tester";
const std::string kLibrary = kHome + "/Library";
const std::string kContainer = kLibrary + "/Group Containers/UBF8T346G9.Office";
const std::string kProgram = std::string(sandbox::Sandbox::kAddInFolder) + "/Program";
const std::string kMarkerFolder =
    kLibrary + "/Application Support/com.quorvale.presentations.installer";

void writeExecutable(const std::string& hostPath, const std::string& contents) {
  fs::create_directories(fs::path(hostPath).parent_path());
  std::ofstream(hostPath) << contents;
  fs::permissions(hostPath, fs::perms::owner_all);
}

// Runs the installer from the build folder (outside the root, so that swapping
// /Applications cannot change what the test starts) until it ends; its dialogs take
// their first button at the end of input.
void runInstaller(const sandbox::Sandbox& sandbox) {
  InstallerProcess installer(QVD_BUNDLE_HOST_PATH "/Contents/MacOS/qvdinstall",
                             {{"QVD_ROOT", sandbox.root()},
                              {"USER", "tester"},
                              {"QVD_SYSTEM_VERSION", "26.0.0"},
                              {"PATH", "/usr/bin:/bin"},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"QT_QPA_PLATFORM", std::nullopt}},
                             sandbox.root());
  EXPECT_TRUE(installer.finish());
}

TEST(InstallerRace, NothingOutsideTheRootIsTouchedWhileFoldersAreSwapped) {
  sandbox::SandboxOptions options;
  options.addIns = sandbox::addInFiles(2);
  sandbox::Sandbox sandbox(options);
  sandbox::installApplication(sandbox.root(), QVD_BUNDLE_HOST_PATH);
  doubles::OutsideFolder witness;
  writeExecutable(sandbox.host(kProgram + "/qvdsync.app/Contents/MacOS/qvdsync"),
                  "#!/bin/sh\n: > '" + witness.file("inside") + "'\n");
  // A first install makes the folders that the installer creates, so that they can be
  // swapped too.
  runInstaller(sandbox);
  ASSERT_TRUE(fs::exists(sandbox.host(kMarkerFolder + "/installed")));

  const std::vector<std::string> folders = {
      kLibrary,
      kLibrary + "/Group Containers",
      kContainer,
      kContainer + "/MicrosoftRegistrationDB",
      kContainer + "/User Content.localized/Themes.localized",
      kLibrary + "/Application Scripts/com.microsoft.Powerpoint",
      kLibrary + "/Logs",
      kMarkerFolder,
      kHome + "/Documents",
      kProgram,
      std::string(sandbox::Sandbox::kAddInFolder) + "/Customization",
      kProgram + "/qvdsync.app/Contents/MacOS",
      "/Applications",
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string host = sandbox.host(folder);
    ASSERT_TRUE(fs::is_directory(host));
    // The decoy holds what the folder holds, with a companion program of its own that
    // would leave a trace if it were started.
    doubles::OutsideFolder decoy;
    fs::copy(host, decoy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (fs::exists(decoy.file("qvdsync"))) {
      writeExecutable(decoy.file("qvdsync"), "#!/bin/sh\n: > '" + witness.file("outside") + "'\n");
    }
    const auto before = decoy.snapshot();
    doubles::DecoyWatch watch(decoy.path());

    doubles::FolderSwap swap(host, decoy.path());
    for (int round = 0; round < doubles::raceRounds(3); ++round) {
      swap.start();
      runInstaller(sandbox);
      swap.stop();
      // The next run installs again.
      std::error_code ignored;
      fs::remove(sandbox.host(kMarkerFolder + "/installed"), ignored);
    }
    EXPECT_GT(swap.swaps(), 0);
    EXPECT_EQ(watch.events(), std::vector<std::string>{});
    EXPECT_EQ(decoy.snapshot(), before);
  }
  EXPECT_FALSE(fs::exists(witness.file("outside")));
}

// The built installer, run again and again while a hard link to a file outside the root
// is flashed where its log goes (linked beside it, renamed onto it and removed again, in
// a tight loop): its entries meet the log, the link or nothing, and the file outside is
// never written. The runs go on until enough of them had links flashed while they ran.
TEST(InstallerRace, NoEntryReachesAFileFlashedWhereTheLogGoes) {
  sandbox::SandboxOptions options;
  options.addIns = sandbox::addInFiles(4);
  sandbox::Sandbox sandbox(options);
  sandbox::installApplication(sandbox.root(), QVD_BUNDLE_HOST_PATH);
  doubles::OutsideFolder outside;
  outside.write("secret", "host\n");
  const auto before = outside.snapshot();
  runInstaller(sandbox);
  ASSERT_FALSE(sandbox.logEntries().empty());

  doubles::HardLinkFlash attacker(outside.file("secret"), sandbox.logHostPath());
  attacker.start();
  const int wanted = doubles::raceRounds(6);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  int raced = 0;
  while (raced < wanted && std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    fs::remove(sandbox.host(kMarkerFolder + "/installed"), ignored);
    const long flashes = attacker.flashes();
    runInstaller(sandbox);
    if (attacker.flashes() != flashes) ++raced;
  }
  attacker.stop();
  EXPECT_EQ(raced, wanted) << "the attack did not run beside enough installs";
  const auto after = outside.snapshot();
  const std::string& secret = after.at("/secret");
  EXPECT_TRUE(after == before) << std::count(secret.begin(), secret.end(), '\n') - 1
                               << " lines written outside";
}

}  // namespace
}  // namespace qvd::endtoend
