// The settings lookup and the placement steps: AppleScript, backup folder, default
// theme, companion application and its link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/FolderSwap.h"
#include "Doubles/OutsideFolder.h"
#include "Doubles/RecordingWorkspace.h"
#include "InstallerSteps/Placement.h"
#include "InstallerSteps/Utilities.h"
#include "InstallerTestSupport.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/Override.h"
#include "Platform/URL.h"

namespace qvd {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using doubles::FaultyFileManager;
using doubles::FileOperation;

// The folder copyAppleScript creates for the script; the tests expect both it and any missing
// folder above it to get mode 0700, while an existing one keeps its own mode.
const std::string kScripts = kHome + "/Library/Application Scripts/com.microsoft.Powerpoint";
const std::string kScriptSource = kProgram + "/qvd.scpt";
const std::string kScript = kScripts + "/qvd.scpt";
const std::string kThemeSource = kCustomization + "/Default Theme.potx";
const std::string kTheme = kThemes + "/Default Theme.potx";
const std::string kCompanion = kProgram + "/qvdsync.app";
const std::string kLink = "/Applications/QV Sync";

// The settings file of the sandbox, loaded as the install sequence loads it.
platform::XMLDocument loadSettings() {
  // Reads the sandbox's own Program.xml through the shared file manager. Tests that need
  // particular settings build them with settingsWith instead, and the install steps take either
  // document the same way.
  return platform::XMLDocument::contentsOfURL(platform::URL::fileURL(kProgram + "/Program.xml"),
                                              platform::FileManager::shared());
}

// Runs `step`, expecting it to throw the platform error that `fileManager` injected
// for `operation`: the same error, not wrapped.
template <class Step>
void expectInjectedError(Step step, const std::string& path, int err, bool writing = true) {
  // The error's description is compared, so a wrapped error, another errno, another path or
  // another read/write flag all fail the check. A step that returns normally records a nonfatal
  // failure and the test goes on; an exception of another type escapes the catch and gtest reports
  // it.
  try {
    step();
    ADD_FAILURE() << "nothing was thrown";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.description(), platform::fileError(err, path, writing).description());
  }
}

// The cases pin the lookup down: exact, case-sensitive name; only <setting> children of a <qvd>
// root; the value is returned untrimmed and may be empty; nested, commented-out or differently
// named elements never match.
TEST(GetSetting, ReadsTheValueOfTheFirstMatchingSettingOfTheRoot) {
  struct Case {
    std::string settings;  // children of <qvd>
    std::optional<std::string> expected;
  };
  // For example, two "sync" settings with values 1 and 0 give "1": the first match wins. A first
  // match with no value attribute gives nullopt even when a later one has "1", so the search stops
  // at the first name match.
  const std::vector<Case> cases = {
      {R"(<setting name="sync" value="1"/>)", "1"},
      {R"(<setting name="sync" value="1"/><setting name="sync" value="0"/>)", "1"},
      {R"(<setting name="other" value="0"/><setting name="sync" value=" 1 "/>)", " 1 "},
      {R"(<setting name="sync" value=""/>)", ""},
      {R"(<setting name="sync"/><setting name="sync" value="1"/>)", std::nullopt},
      {R"(<setting name="Sync" value="1"/>)", std::nullopt},
      {R"(<group><setting name="sync" value="1"/></group>)", std::nullopt},
      {R"(<!-- <setting name="sync" value="1"/> --><option name="sync" value="1"/>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Naming the case by its XML text shows which row failed.
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(Placement::getSetting(settingsWith(c.settings), "sync"), c.expected);
  }
  const auto otherRoot =
      platform::XMLDocument::fromData(R"(<other><setting name="sync" value="1"/></other>)");
  EXPECT_EQ(Placement::getSetting(otherRoot, "sync"), std::nullopt);
}

// The settings file may declare external entities: nothing outside it is read or
// substituted into a setting, so no folder named by another file is created.
TEST(GetSetting, SettingsFileDeclaringExternalEntitiesReadsNothingOutside) {
  // Opens an internal DTD subset; each block adds its entity declarations and closes the subset
  // with "]>".
  const std::string settingsHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE qvd [\n";
  {
    SCOPED_TRACE("external entity in an element");
    sandbox::Sandbox sandbox;
    // Read and parsed, this text would make the document malformed.
    sandbox.writeFile("/outside/text.xml", "~/Leaked</note><broken>");
    // The entity points to a real file in the sandbox through its host path, so only a reader that
    // refuses to fetch it keeps "~/Leaked" out of the document.
    sandbox.writeFile(kProgram + "/Program.xml",
                      settingsHead + "  <!ENTITY text SYSTEM \"file://" +
                          sandbox.host("/outside/text.xml") +
                          "\">\n]>\n"
                          "<qvd>\n"
                          "  <setting name=\"autoBackupPath\" value=\"~/Backup\"/>\n"
                          "  <note>&text;</note>\n"
                          "</qvd>\n");
    Placement::createAutoBackupPath(platform::FileManager::shared(), loadSettings());
    // Only the folder named by the setting is logged, so the document was read with the entity
    // left unexpanded and the step ran normally.
    EXPECT_EQ(logEntries(sandbox), (Lines{kHome + "/Backup created"}));
    EXPECT_FALSE(fs::exists(sandbox.host(kHome + "/Leaked")));
  }
  {
    SCOPED_TRACE("external DTD defining the value's entity");
    sandbox::Sandbox sandbox;
    sandbox.writeFile("/outside/values.dtd", "<!ENTITY backup \"Leaked\">\n");
    sandbox.writeFile(kProgram + "/Program.xml",
                      settingsHead + "  <!ENTITY % values SYSTEM \"file://" +
                          sandbox.host("/outside/values.dtd") +
                          "\">\n  %values;\n]>\n"
                          "<qvd><setting name=\"autoBackupPath\" value=\"~/&backup;\"/></qvd>\n");
    // Both outcomes pass: the step may run with the entity undefined, or the reader may refuse the
    // file. Any other error domain fails the check, and a non-platform exception escapes the test.
    try {
      Placement::createAutoBackupPath(platform::FileManager::shared(), loadSettings());
    } catch (const platform::PlatformError& error) {
      // The entity stays undefined; a reader may refuse the file like any other
      // malformed settings file, and the install sequence fails with that error.
      EXPECT_EQ(error.domain(), platform::NSXMLParserErrorDomain);
    }
    // Whichever way the step ended, no folder or log entry may carry the text defined in the
    // outside DTD.
    EXPECT_FALSE(fs::exists(sandbox.host(kHome + "/Leaked")));
    for (const auto& entry : logEntries(sandbox)) EXPECT_FALSE(contains(entry, "Leaked"));
  }
}

TEST(CopyAppleScript, CreatesTheScriptsFolderAndPlacesTheScript) {
  sandbox::Sandbox sandbox;
  // The Application Scripts folder does not exist in a fresh sandbox, so this run has to create it
  // as well as the script's own folder.
  Placement::copyAppleScript(platform::FileManager::shared());

  // The log fixes the order: the folder first, then the copy, then the mode, which is set after
  // the copy is logged.
  EXPECT_EQ(logEntries(sandbox),
            (Lines{kScripts + " created", kScriptSource + " copied to " + kScript,
                   "Permissions for " + kScript + " set to 0600"}));
  // Every folder the step creates gets 0700, the missing one above it included.
  EXPECT_EQ(modeOf(sandbox.host(kHome + "/Library/Application Scripts")), 0700);
  EXPECT_EQ(modeOf(sandbox.host(kScripts)), 0700);
  EXPECT_EQ(modeOf(sandbox.host(kScript)), 0600);
  EXPECT_EQ(sandbox.readFile(kScript), sandbox.readFile(kScriptSource));
}

// With a script already at the destination, the step still copies over it: the content becomes the
// source's and the mode is forced to 0600.
TEST(CopyAppleScript, ExistingFolderAndScriptAreReused) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile(kScript, "old script");
  fs::permissions(sandbox.host(kScripts), fs::perms(0755));
  fs::permissions(sandbox.host(kScript), fs::perms(0644));

  Placement::copyAppleScript(platform::FileManager::shared());

  EXPECT_EQ(logEntries(sandbox),
            (Lines{kScripts + " already exists", kScriptSource + " copied to " + kScript,
                   "Permissions for " + kScript + " set to 0600"}));
  // The step never resets the mode of a folder it did not create.
  EXPECT_EQ(modeOf(sandbox.host(kScripts)), 0755);  // kept as it was
  EXPECT_EQ(modeOf(sandbox.host(kScript)), 0600);
  EXPECT_EQ(sandbox.readFile(kScript), sandbox.readFile(kScriptSource));
}

// Each row makes one file operation fail at one path and records what the step logged before it
// stopped. A row with throws set expects the injected error itself; the one with throws unset
// expects a normal return.
TEST(CopyAppleScript, FailuresAreThrownUnchangedOrIgnoredAsTheStepSays) {
  struct Case {
    const char* name;
    FileOperation operation;
    int err;
    std::string path;                 // where the fault is injected
    std::vector<std::string> logged;  // what the step logged before it ended
    bool throws;
  };
  // In the last row the refused removal at the script's path is ignored, and the log matches a
  // complete run, so that failure costs nothing.
  const std::vector<Case> cases = {
      {"folder, no permission", FileOperation::createDirectory, EACCES, kScripts, {}, true},
      {"folder, no space", FileOperation::createDirectory, ENOSPC, kScripts, {}, true},
      {"copy, no space", FileOperation::copyItem, ENOSPC, kScript, {kScripts + " created"}, true},
      {"copy, no permission",
       FileOperation::copyItem,
       EACCES,
       kScript,
       {kScripts + " created"},
       true},
      {"0600, no permission",
       FileOperation::setPosixPermissions,
       EACCES,
       kScript,
       {kScripts + " created", kScriptSource + " copied to " + kScript},
       true},
      {"old script, no permission to remove",
       FileOperation::removeItem,
       EACCES,
       kScript,
       {kScripts + " created", kScriptSource + " copied to " + kScript,
        "Permissions for " + kScript + " set to 0600"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    FaultyFileManager fileManager;
    // Only the named operation at the named path fails; every other call is expected to behave as
    // with the shared file manager.
    fileManager.fail(c.operation, c.err, c.path);
    auto step = [&] { Placement::copyAppleScript(fileManager); };
    if (c.throws) {
      expectInjectedError(step, c.path, c.err);
    } else {
      EXPECT_NO_THROW(step());
    }
    // The log reaches the sandbox even through the injected file manager, so every row can compare
    // what was logged.
    EXPECT_EQ(logEntries(sandbox), c.logged);
  }
}

// A regular file where the scripts folder should be makes the step throw before it logs anything,
// and the file is left with its content.
TEST(CopyAppleScript, FileWhereTheScriptsFolderBelongsFailsTheStep) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile(kScripts, "a file");
  EXPECT_THROW(Placement::copyAppleScript(platform::FileManager::shared()),
               platform::PlatformError);
  EXPECT_TRUE((logEntries(sandbox)).empty());
  EXPECT_EQ(sandbox.readFile(kScripts), "a file");
}

// An attacker inside the root puts a hard link to a file outside at the placed
// file's name, again and again, while the AppleScript's and the theme's steps run:
// the permissions are the copy's own, set before it stands at its name, so they never
// reach the file outside.
TEST(CopyAppleScript, AHardLinkSwappedInAtTheDestinationNeverGetsThePermissions) {
  // Each row pairs a placed path with a step that places a file there, so the same race runs
  // against the AppleScript and against the theme.
  struct Case {
    const char* name;
    std::string placed;
    void (*step)();
  };
  const std::vector<Case> cases = {
      {"AppleScript", kScript, [] { Placement::copyAppleScript(platform::FileManager::shared()); }},
      {"theme", kTheme,
       [] { Placement::copyDefaultThemePotx(platform::FileManager::shared(), loadSettings()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    doubles::OutsideFolder outside;
    // The outside file gets 0640 and is recorded; a step that set 0600 or 0644 on the swapped-in
    // link would change the file outside and the final snapshot comparison would catch it.
    outside.write("secret", "host");
    fs::permissions(outside.file("secret"), fs::perms(0640));
    const auto before = outside.snapshot();
    // Running once first makes the folders exist, so the background thread's link and rename have
    // a place to land from the first round.
    c.step();  // the folders are there from now on
    const std::string placed = sandbox.host(c.placed);
    // The hard link is made at a staged name beside the placed file and then renamed over it, so
    // the name changes in one step while the placement steps run.
    const std::string staged = placed + ".staged";
    std::atomic<bool> running{true};
    std::atomic<long> swaps{0};
    std::thread attacker([&] {
      // A relaxed load is enough: the flag only tells the thread to stop, and join orders
      // everything after it.
      while (running.load(std::memory_order_relaxed)) {
        if (link(outside.file("secret").c_str(), staged.c_str()) == 0 &&
            rename(staged.c_str(), placed.c_str()) == 0) {
          ++swaps;
        }
        // Clears the staged name after a failed link or rename, so the next link is not refused
        // because the name is taken; after a successful rename the unlink simply fails.
        unlink(staged.c_str());
      }
    });
    int placedRounds = 0;
    // The count comes from the test doubles; the loop bound below builds on it.
    const int rounds = doubles::raceRounds(300);
    // On a loaded machine the attacker may stay off the processor for a while: the
    // rounds go on until it has swapped and a step has placed its file too.
    for (int round = 0;
         round < rounds || ((swaps.load() == 0 || placedRounds == 0) && round < 100 * rounds);
         ++round) {
      // A step that throws only skips counting the round; the race is judged by the outside
      // snapshot, not by how many steps succeed.
      try {
        c.step();
        ++placedRounds;
      } catch (const platform::PlatformError&) {
        // The link standing at the name when the copy is put there fails the step.
      }
    }
    running = false;
    attacker.join();
    // Both counts have to be above zero, or the race never happened and the snapshot check proves
    // nothing.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(placedRounds, 0);
    EXPECT_EQ(outside.snapshot(), before);
  }
}

// The same settings are applied twice: the second call finds the folder and logs "already exists"
// instead of failing.
TEST(CreateAutoBackupPath, CreatesTheNamedFolderOnceAndSkipsWithoutTheKey) {
  sandbox::Sandbox sandbox;
  auto& fileManager = platform::FileManager::shared();

  const auto settings = loadSettings();  // "~/Documents/Quorvale Backup"
  Placement::createAutoBackupPath(fileManager, settings);
  Placement::createAutoBackupPath(fileManager, settings);
  const std::string folder = kHome + "/Documents/Quorvale Backup";
  EXPECT_TRUE(fs::is_directory(sandbox.host(folder)));
  // A user's name after the tilde is that user's home; nothing else is expanded.
  Placement::createAutoBackupPath(
      fileManager, settingsWith(R"(<setting name="autoBackupPath" value="~other/%TEMP%"/>)"));
  EXPECT_TRUE(fs::is_directory(sandbox.host("/Users/other/%TEMP%")));
  // Settings without the key make the step do nothing and log nothing.
  Placement::createAutoBackupPath(fileManager, settingsWith(R"(<setting name="sync" value="1"/>)"));

  EXPECT_EQ(logEntries(sandbox), (Lines{folder + " created", folder + " already exists",
                                        "/Users/other/%TEMP% created"}));
}

// Every row must throw and log nothing; rows with a nonzero err also have to throw exactly the
// injected error for the folder path.
TEST(CreateAutoBackupPath, FolderThatCannotBeCreatedFailsTheStep) {
  struct Case {
    const char* name;
    std::string value;
    int err;  // injected; 0 for a real failure
  };
  // Each round adds 201 characters, "/" and 200 'b', until the path is longer than PATH_MAX.
  const std::string folder = kHome + "/Backup";
  // Longer than a path that may be opened: never found, so never made either.
  std::string tooLong = kHome;
  while (tooLong.size() <= PATH_MAX) tooLong += "/" + std::string(200, 'b');
  for (const Case& c :
       {Case{"file in place", folder, 0}, Case{"empty path", "", 0}, Case{"too long", tooLong, 0},
        Case{"no permission", folder, EACCES}, Case{"no space", folder, ENOSPC}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    // Only this row puts a regular file at the folder path; the other real failures come from the
    // setting's value alone.
    if (std::string(c.name) == "file in place") sandbox.writeFile(folder, "a file");
    FaultyFileManager fileManager;
    // The injected rows name the folder path, so a step that resolves "~/Backup" to any other path
    // would not meet the failure.
    if (c.err != 0) fileManager.fail(FileOperation::createDirectory, c.err, folder);
    const auto settings =
        settingsWith(R"(<setting name="autoBackupPath" value=")" + c.value + R"("/>)");
    auto step = [&] { Placement::createAutoBackupPath(fileManager, settings); };
    if (c.err != 0) {
      expectInjectedError(step, folder, c.err);
    } else {
      EXPECT_THROW(step(), platform::PlatformError);
    }
    // A "created" entry is logged only after the folder is made, so no row may log anything.
    EXPECT_TRUE((logEntries(sandbox)).empty());
  }
}

// The log shows the step's order: check the source, log the setting, check the themes folder,
// remove the old theme, then copy and set 0644.
TEST(CopyDefaultThemePotx, ReplacesTheThemeWith0644) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile(kTheme, "old theme");
  Placement::copyDefaultThemePotx(platform::FileManager::shared(), loadSettings());
  EXPECT_EQ(
      logEntries(sandbox),
      (Lines{"Checking if " + kThemeSource + " exists...", "copyDefaultThemePotx=1",
             "Checking if " + kThemes + " exists...", "Removing " + kTheme,
             "Copying " + kThemeSource + " to " + kTheme, kThemeSource + " copied to " + kTheme,
             "Permissions for " + kTheme + " set to 0644"}));
  EXPECT_EQ(sandbox.readFile(kTheme), sandbox.readFile(kThemeSource));
  EXPECT_EQ(modeOf(sandbox.host(kTheme)), 0644);
}

// Only the exact value "1" lets the step go on; missing, valueless and empty settings are all
// logged as "copyDefaultThemePotx=" with nothing after it.
TEST(CopyDefaultThemePotx, SkipsQuietlyWhenItsConditionsDoNotHold) {
  const std::string checkSource = "Checking if " + kThemeSource + " exists...";
  const std::string checkThemes = "Checking if " + kThemes + " exists...";
  struct Case {
    const char* name;
    sandbox::SandboxOptions options;
    std::string settings;
    std::vector<std::string> logged;
  };
  const std::string on = R"(<setting name="copyDefaultThemePotx" value="1"/>)";
  // Without a source theme the step stops after its first check and never reads the setting;
  // without a themes folder it stops after the third log entry.
  const std::vector<Case> cases = {
      {"no source theme", {.defaultTheme = false}, on, {checkSource}},
      {"key missing", {}, "", {checkSource, "copyDefaultThemePotx="}},
      {"no value",
       {},
       R"(<setting name="copyDefaultThemePotx"/>)",
       {checkSource, "copyDefaultThemePotx="}},
      {"empty",
       {},
       R"(<setting name="copyDefaultThemePotx" value=""/>)",
       {checkSource, "copyDefaultThemePotx="}},
      {"0",
       {},
       R"(<setting name="copyDefaultThemePotx" value="0"/>)",
       {checkSource, "copyDefaultThemePotx=0"}},
      {"blank around",
       {},
       R"(<setting name="copyDefaultThemePotx" value=" 1"/>)",
       {checkSource, "copyDefaultThemePotx= 1"}},
      {"word",
       {},
       R"(<setting name="copyDefaultThemePotx" value="yes"/>)",
       {checkSource, "copyDefaultThemePotx=yes"}},
      {"no themes folder",
       {.themesFolder = false},
       on,
       {checkSource, "copyDefaultThemePotx=1", checkThemes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox(c.options);
    Placement::copyDefaultThemePotx(platform::FileManager::shared(), settingsWith(c.settings));
    EXPECT_EQ(logEntries(sandbox), c.logged);
    // No row may leave a theme at the destination, whichever check stopped the step.
    EXPECT_FALSE(fs::exists(sandbox.host(kTheme)));
  }
  // A file in place of the themes folder is no folder: skipped, and left as it is.
  sandbox::Sandbox sandbox({.themesFolder = false});
  sandbox.writeFile(kThemes, "a file");
  Placement::copyDefaultThemePotx(platform::FileManager::shared(), settingsWith(on));
  EXPECT_EQ(logEntries(sandbox), (Lines{checkSource, "copyDefaultThemePotx=1", checkThemes}));
  EXPECT_EQ(sandbox.readFile(kThemes), "a file");
}

TEST(CopyDefaultThemePotx, FailuresAreThrownUnchangedOrIgnoredAsTheStepSays) {
  // The entries every row logs before the copy, "Removing" included, because that entry is logged
  // before the removal is tried.
  const std::vector<std::string> upToCopy = {
      "Checking if " + kThemeSource + " exists...", "copyDefaultThemePotx=1",
      "Checking if " + kThemes + " exists...", "Removing " + kTheme,
      "Copying " + kThemeSource + " to " + kTheme};
  struct Case {
    const char* name;
    FileOperation operation;
    int err;
    std::size_t extraLines;  // logged after "Copying ..."
    bool throws;
  };
  // For example, "0644, no permission" has extraLines 1, so the expected log is the five entries
  // up to the copy plus "copied to", and the permissions entry is missing.
  for (const Case& c :
       {Case{"copy, no space", FileOperation::copyItem, ENOSPC, 0, true},
        Case{"copy, no permission", FileOperation::copyItem, EACCES, 0, true},
        Case{"0644, no permission", FileOperation::setPosixPermissions, EACCES, 1, true},
        Case{"old theme, no permission to remove", FileOperation::removeItem, EACCES, 2, false}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    FaultyFileManager fileManager;
    // Every failure is placed at the theme's destination path.
    fileManager.fail(c.operation, c.err, kTheme);
    auto step = [&] { Placement::copyDefaultThemePotx(fileManager, loadSettings()); };
    if (c.throws) {
      expectInjectedError(step, kTheme, c.err);
    } else {
      EXPECT_NO_THROW(step());
    }
    auto expected = upToCopy;
    const std::vector<std::string> after = {kThemeSource + " copied to " + kTheme,
                                            "Permissions for " + kTheme + " set to 0644"};
    // Takes the first extraLines of the two entries logged after the copy and appends them to the
    // entries up to it.
    expected.insert(expected.end(), after.begin(), after.begin() + c.extraLines);
    EXPECT_EQ(logEntries(sandbox), expected);
  }
}

// The companion application's step, with a recording workspace.
class RunAndLinkSync : public ::testing::Test {
 protected:
  // Builds the settings from children of <qvd> and passes the fixture's workspace, so the open
  // requests collect there.
  void run(const std::string& settings, platform::FileManager& fileManager) {
    Placement::runAndLinkSync(fileManager, workspace, settingsWith(settings));
  }
  std::string linkTarget(const sandbox::Sandbox& sandbox) {
    return fs::read_symlink(sandbox.host(kLink)).string();
  }

  // gtest makes a new fixture for each TEST_F, but within one test the recorded URLs build up over
  // every run until they are cleared.
  doubles::RecordingWorkspace workspace;
  const std::string on = R"(<setting name="sync" value="1"/>)";
};

TEST_F(RunAndLinkSync, StartsTheCompanionAndLinksItInApplications) {
  sandbox::Sandbox sandbox;
  workspace.openResult = false;  // not looked at
  run(on, platform::FileManager::shared());

  // Exactly one open request is made, with a file URL for the companion's program-folder path.
  ASSERT_EQ(workspace.openedURLs.size(), 1u);
  EXPECT_TRUE(workspace.openedURLs[0].isFileURL());
  EXPECT_EQ(workspace.openedURLs[0].path(), kCompanion);
  EXPECT_EQ(linkTarget(sandbox), kCompanion);  // the macOS path, unresolved
  EXPECT_EQ(logEntries(sandbox), (Lines{"Running QV Sync...", "Symlink for QV Sync created"}));
}

// An earlier link is replaced; what it pointed to stays whole.
TEST_F(RunAndLinkSync, ReplacesAnEarlierLinkButNeverWhatItPointsTo) {
  // An earlier link to another bundle stands at the link's name before the step runs.
  sandbox::Sandbox sandbox;
  sandbox.writeFile("/Applications/Old Sync.app/Contents/Info.plist", "old");
  fs::create_symlink("/Applications/Old Sync.app", sandbox.host(kLink));
  run(on, platform::FileManager::shared());

  EXPECT_EQ(linkTarget(sandbox), kCompanion);
  // The bundle the old link pointed to keeps its content, so the old link was removed as a link
  // and not followed.
  EXPECT_EQ(sandbox.readFile("/Applications/Old Sync.app/Contents/Info.plist"), "old");

  // Called with a trailing "/", which would make the file system resolve the link.
  Utilities::createSymlink(platform::FileManager::shared(), "/Applications/Old Sync.app",
                           kLink + "/");
  // The trailing slash still replaces the link itself: it points back at the old bundle, and the
  // companion it pointed to keeps its executable.
  EXPECT_EQ(linkTarget(sandbox), "/Applications/Old Sync.app");
  EXPECT_TRUE(fs::exists(sandbox.host(kCompanion + "/Contents/MacOS/qvdsync")));
}

TEST_F(RunAndLinkSync, CompanionMissingIsLoggedAfterTheOpenRequest) {
  // Both a missing path and a plain file in place of the bundle count as not found.
  for (const bool plainFile : {false, true}) {
    SCOPED_TRACE(plainFile ? "a plain file" : "nothing there");
    sandbox::Sandbox sandbox({.companionApplication = false});
    if (plainFile) sandbox.writeFile(kCompanion, "not a bundle");
    // The workspace lives as long as the test, so its record is cleared before each run to count
    // only that run's requests.
    workspace.openedURLs.clear();
    run(on, platform::FileManager::shared());
    // The open request is made even though the application is missing, and the missing bundle is
    // reported after it.
    EXPECT_EQ(workspace.openedURLs.size(), 1u);
    EXPECT_EQ(logEntries(sandbox), (Lines{"Running QV Sync...", "QV Sync app not found"}));
    EXPECT_FALSE(fs::is_symlink(sandbox.host(kLink)));
  }
}

// Only the exact value "1" turns the step on: missing, valueless, "0", "1 " with a trailing space
// and "true" all give no open request, no log and no link.
TEST_F(RunAndLinkSync, OffUnlessExactlyOne) {
  for (const std::string& settings : {std::string(), std::string(R"(<setting name="sync"/>)"),
                                      std::string(R"(<setting name="sync" value="0"/>)"),
                                      std::string(R"(<setting name="sync" value="1 "/>)"),
                                      std::string(R"(<setting name="sync" value="true"/>)")}) {
    SCOPED_TRACE(settings);
    sandbox::Sandbox sandbox;
    run(settings, platform::FileManager::shared());
    EXPECT_TRUE((workspace.openedURLs).empty());
    EXPECT_TRUE((logEntries(sandbox)).empty());
    EXPECT_FALSE(fs::is_symlink(sandbox.host(kLink)));
  }
}

// "/Applications" refusing the change: logged with the error's text, never thrown.
TEST_F(RunAndLinkSync, LinkFailureIsLoggedAndTheStepEndsNormally) {
  struct Case {
    const char* name;
    FileOperation operation;
    int err;
    bool earlierLink;
  };
  for (const Case& c :
       {Case{"old link, no permission", FileOperation::removeItem, EACCES, true},
        Case{"old link, busy", FileOperation::removeItem, EBUSY, true},
        Case{"link, no permission", FileOperation::createSymbolicLink, EACCES, false},
        Case{"link, no space", FileOperation::createSymbolicLink, ENOSPC, false}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    // Only the removal rows start with a link in place, so those runs reach the removal before any
    // new link is made.
    if (c.earlierLink) fs::create_symlink(kCompanion, sandbox.host(kLink));
    FaultyFileManager fileManager;
    fileManager.fail(c.operation, c.err, kLink);

    // Neither a refused removal nor a refused link makes the step throw; the error's description
    // goes into the log.
    EXPECT_NO_THROW(run(on, fileManager));
    EXPECT_EQ(
        logEntries(sandbox),
        (Lines{"Running QV Sync...", "Creating symlink for QV Sync failed: " +
                                         platform::fileError(c.err, kLink, true).description()}));
    // A failed removal makes no new link.
    EXPECT_TRUE(fileManager.callsOf(FileOperation::createSymbolicLink).empty() ||
                c.operation == FileOperation::createSymbolicLink);
  }
}

// The link's target need not exist: a link to a missing path is created and kept as given.
TEST(CreateSymlink, NothingAtTheDestinationIsNoError) {
  sandbox::Sandbox sandbox({.applicationsFolder = true});
  auto& files = platform::FileManager::shared();
  EXPECT_NO_THROW(Utilities::createSymlink(files, "/nowhere/at all", kLink));
  EXPECT_EQ(fs::read_symlink(sandbox.host(kLink)).string(), "/nowhere/at all");
  // A destination whose folder is missing fails the link itself, and that is thrown.
  EXPECT_THROW(Utilities::createSymlink(files, kCompanion, "/Missing/QV Sync"),
               platform::PlatformError);
}

// A removal refused with EACCES is thrown as it is, no new link is tried, and the old link still
// points at the companion.
TEST(CreateSymlink, OtherRemovalErrorsAreThrownUnchangedAndNoLinkIsMade) {
  sandbox::Sandbox sandbox;
  fs::create_symlink(kCompanion, sandbox.host(kLink));
  FaultyFileManager fileManager;
  fileManager.fail(FileOperation::removeItem, EACCES, kLink);

  expectInjectedError([&] { Utilities::createSymlink(fileManager, "/elsewhere", kLink); }, kLink,
                      EACCES);
  EXPECT_TRUE(fileManager.callsOf(FileOperation::createSymbolicLink).empty());
  EXPECT_EQ(fs::read_symlink(sandbox.host(kLink)).string(), kCompanion);
}

}  // namespace
}  // namespace qvd
