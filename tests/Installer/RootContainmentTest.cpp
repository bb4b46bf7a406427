// The install steps inside a root whose folders are symbolic links: a link with a
// macOS target works as it does on macOS, and a link that names a host folder outside
// the root never lets a step read, change or start anything there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Doubles/OutsideFolder.h"
#include "InstallerSteps/Placement.h"
#include "InstallerSteps/Registration.h"
#include "InstallerSteps/SentinelHelper.h"
#include "InstallerSteps/Utilities.h"
#include "InstallerTestSupport.h"
#include "Platform/BuildSettings.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/URL.h"
#include "Platform/Workspace.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string kMarkerFolder =
    kHome + "/Library/Application Support/" + platform::build::kBundleIdentifier;

// The host's own workspace, which really starts bundles, with the answer of every
// request recorded.
class ObservedWorkspace final : public platform::Workspace {
 public:
  bool openURL(const platform::URL& url) override {
    answers.push_back(platform::Workspace::defaultInstance().openURL(url));
    return answers.back();
  }
  std::vector<platform::RunningApplication> runningApplications() override { return {}; }

  std::vector<bool> answers;
};

// Runs every install step in the install sequence's order, each on its own, so that
// a failing step does not keep the later ones from trying; logs each failure as the
// install sequence would. Gives the failures' texts.
std::vector<std::string> runEveryStep(ObservedWorkspace& workspace) {
  auto& fileManager = platform::FileManager::shared();
  std::optional<platform::XMLDocument> settings;
  const std::vector<std::function<void()>> sequence = {
      [&] { Registration::registerAddIns(fileManager); },
      [&] { Placement::copyAppleScript(fileManager); },
      [&] {
        settings = platform::XMLDocument::contentsOfURL(
            platform::URL::fileURL(kProgram + "/Program.xml"), fileManager);
        Utilities::log("Program.xml loaded");
      },
      [&] { Placement::createAutoBackupPath(fileManager, settings.value()); },
      [&] { Placement::copyDefaultThemePotx(fileManager, settings.value()); },
      [&] { Placement::runAndLinkSync(fileManager, workspace, settings.value()); },
      [&] { SentinelHelper::write(fileManager); },
  };
  std::vector<std::string> failures;
  for (const auto& step : sequence) {
    try {
      step();
    } catch (const platform::Error& error) {
      Utilities::log("Unexpected error in checkAccess()", &error);
      failures.push_back(error.description());
    } catch (const std::bad_optional_access&) {
      failures.push_back("no settings");
    }
  }
  return failures;
}

// Replaces the item at a macOS path of the sandbox (when there is one) by a symbolic
// link whose target text is `target`.
void replaceByLink(const sandbox::Sandbox& sandbox, const std::string& place,
                   const std::string& target) {
  const std::string host = sandbox.host(place);
  fs::remove_all(host);
  fs::create_directories(fs::path(host).parent_path());
  fs::create_symlink(target, host);
}

// Every regular file inside the root whose content is `content`, by macOS path.
std::vector<std::string> filesHolding(const sandbox::Sandbox& sandbox, const std::string& content) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.root())) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str() == content) found.push_back(entry.path().string());
  }
  return found;
}

// Each folder that a step reads or writes, linked to a host folder that holds what the
// step would look for there. After every step has run, the host folder is as it was,
// nothing of it was copied into the root, and nothing of it was started.
TEST(RootContainment, LinksToHostFoldersNeverLetAStepTouchThem) {
  const std::string companionScript = "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* name;
    std::string place;
    std::map<std::string, std::string> hostFiles;
  };
  const std::vector<Case> cases = {
      {"/Applications", "/Applications", {{"QV Sync", "host"}}},
      {"scripts folder",
       kHome + "/Library/Application Scripts/com.microsoft.Powerpoint",
       {{"qvd.scpt", "host"}}},
      {"themes", kThemes, {{"Default Theme.potx", "host"}}},
      {"backup parent", kHome + "/Documents", {{"keep", "host"}}},
      {"group container", kContainer, {{"MicrosoftRegistrationDB.reg", "host"}}},
      {"marker's folder", kMarkerFolder, {{"installed", "host"}}},
      {"Logs", kHome + "/Library/Logs", {{"qvdinstall.log", "host"}}},
      {"Customization", kCustomization, {{"Default Theme.potx", "host"}}},
      {"Program",
       kProgram,
       {{"qvdMacOS.ppam", "host"},
        {"qvd.scpt", "host"},
        {"Program.xml",
         "<qvd><setting name=\"autoBackupPath\" value=\"~/From Host\"/>"
         "<setting name=\"sync\" value=\"1\"/></qvd>"},
        {"qvdsync.app/Contents/MacOS/qvdsync", companionScript}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    doubles::OutsideFolder outside;
    for (const auto& [name, content] : c.hostFiles) outside.write(name, content);
    if (c.place == kProgram) {
      fs::permissions(outside.file("qvdsync.app/Contents/MacOS/qvdsync"), fs::perms::owner_all);
    }
    const auto before = outside.snapshot();
    replaceByLink(sandbox, c.place, outside.path());

    EXPECT_FALSE(SentinelHelper::read(platform::FileManager::shared()));
    ObservedWorkspace workspace;
    runEveryStep(workspace);

    EXPECT_EQ(outside.snapshot(), before);
    EXPECT_EQ(filesHolding(sandbox, "host"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(sandbox.host(kHome + "/From Host")));
    if (c.place == kProgram) {
      // No settings inside the root: the companion's step never came; asked directly,
      // the workspace finds nothing to start there either.
      EXPECT_TRUE(workspace.answers.empty());
      EXPECT_FALSE(workspace.openURL(platform::URL::fileURL(kProgram + "/qvdsync.app", true)));
      EXPECT_TRUE(RegistryView(sandbox).subkeys(kAddInsKey).empty());
    }
  }
}

// Each folder that a step reads or writes, moved elsewhere in the root and replaced
// by a link with that absolute macOS target: every step works through the link and
// logs exactly what it logs without one.
TEST(RootContainment, EveryStepWorksThroughAFolderLinkedWithAMacOSTarget) {
  std::vector<std::string> expected;
  {
    sandbox::Sandbox sandbox;
    ObservedWorkspace workspace;
    ASSERT_EQ(runEveryStep(workspace), std::vector<std::string>{});
    expected = logEntries(sandbox);
  }
  const std::vector<std::string> places = {
      "/Applications",
      kHome + "/Library/Application Scripts",
      kThemes,
      kHome + "/Documents",
      kContainer,
      kMarkerFolder,
      kHome + "/Library/Logs",
      kCustomization,
      kProgram,
      kAddInFolder,
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place);
    sandbox::Sandbox sandbox;
    const std::string moved = "/Volumes/Shared Disk/" + fs::path(place).filename().string();
    fs::create_directories(sandbox.host(moved));
    if (fs::exists(sandbox.host(place))) {
      fs::remove(sandbox.host(moved));
      fs::rename(sandbox.host(place), sandbox.host(moved));
    }
    replaceByLink(sandbox, place, moved);

    ObservedWorkspace workspace;
    EXPECT_EQ(runEveryStep(workspace), std::vector<std::string>{});
    EXPECT_EQ(logEntries(sandbox), expected);
    EXPECT_EQ(workspace.answers, std::vector<bool>{true});
    EXPECT_TRUE(SentinelHelper::read(platform::FileManager::shared()));

    auto& files = platform::FileManager::shared();
    bool isDirectory = false;
    EXPECT_TRUE(files.fileExists("/Applications/QV Sync", &isDirectory) && isDirectory);
    EXPECT_EQ(files.contentsOfFile(kHome + "/Library/Application Scripts/"
                                           "com.microsoft.Powerpoint/qvd.scpt"),
              files.contentsOfFile(kProgram + "/qvd.scpt"));
    EXPECT_EQ(files.contentsOfFile(kThemes + "/Default Theme.potx"),
              files.contentsOfFile(kCustomization + "/Default Theme.potx"));
    EXPECT_TRUE(files.fileExists(kHome + "/Documents/Quorvale Backup", &isDirectory) &&
                isDirectory);
    // The link still stands where it stood.
    EXPECT_TRUE(fs::is_symlink(sandbox.host(place)));
  }
}

}  // namespace
}  // namespace qvd
