// The launch, the access check with its poll, and the install sequence, in process and
// without windows: a sandbox on the real file system, a run loop on a clock the test
// advances, dialogs and a panel that record what the flow asks of them, and an
// application whose terminate unwinds the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/HeadlessApplication.h"
#include "Doubles/SqliteConnection.h"
#include "Installer/AppDelegate.h"
#include "LaunchFlowFixture.h"
#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "ScriptedDialogs.h"
#include "ScriptedPanel.h"

namespace qvd {
namespace {

using namespace testing_support;

class LaunchFlow : public LaunchFlowFixture<doubles::HeadlessApplication> {
 protected:
  explicit LaunchFlow(platform::OperatingSystemVersion version = {27, 0, 0},
                      sandbox::SandboxOptions options = {})
      : LaunchFlowFixture(version, std::move(options)) {
    delegate = makeDelegate();
  }

  std::shared_ptr<AppDelegate> makeDelegate() {
    return std::make_shared<AppDelegate>(services, dialogs, panel);
  }

  ScriptedDialogs dialogs;
  std::shared_ptr<ScriptedPanel> panel = std::make_shared<ScriptedPanel>();
};

class LaunchFlowBefore27 : public LaunchFlow {
 protected:
  LaunchFlowBefore27() : LaunchFlow({26, 3, 0}) {}
};

class LaunchFlowWithoutOffice : public LaunchFlow {
 protected:
  LaunchFlowWithoutOffice() : LaunchFlow({27, 0, 0}, {.officeContainer = false}) {}
};

TEST_F(LaunchFlow, MarkerPresentEndsTheProcessBeforeAnyLogLine) {
  sandbox.writeFile(kMarker, "");
  EXPECT_TRUE(launch());
  EXPECT_TRUE(sandbox.logEntries().empty());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
}

TEST_F(LaunchFlowWithoutOffice, MissingOrFileContainerShowsTheNotInstalledDialogAndEnds) {
  for (const bool asFile : {false, true}) {
    SCOPED_TRACE(asFile ? "a file in its place" : "missing");
    if (asFile) sandbox.writeFile(kContainer, "not a folder");
    dialogs.shown.clear();
    std::filesystem::remove(sandbox.logHostPath());
    EXPECT_TRUE(launch());
    EXPECT_EQ(sandbox.logEntries(),
              (std::vector<std::string>{kDashes, "macOS Version 27.0.0 (Build Test)",
                                        "PowerPoint not installed"}));
    EXPECT_EQ(dialogs.shown, Lines{"not installed"});
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  }
}

TEST_F(LaunchFlow, AccessGrantedAtOnceInstallsWithoutPrivacySettingsTimerOrPanel) {
  EXPECT_TRUE(launch());
  const auto log = sandbox.logEntries();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], kDashes);
  EXPECT_EQ(log[1], "macOS Version 27.0.0 (Build Test)");
  EXPECT_EQ(log[2], "HKEY_CURRENT_USER\\" + kAddInsKey + "\\qvdMacOS deleted");
  EXPECT_EQ(log.back(), "Done");
  EXPECT_NE(std::find(log.begin(), log.end(), "Program.xml loaded"), log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "Opening privacy settings..."), 0);
  EXPECT_EQ(dialogs.shown, Lines{"success"});
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_TRUE(panel->asked.empty());
  EXPECT_TRUE(std::filesystem::exists(sandbox.host(kMarker)));
  EXPECT_FALSE(std::filesystem::exists(sandbox.host(kContainer + "/.qvdinstall")));
  // Only the companion application was opened: no privacy settings.
  for (const auto& url : openedURLs()) EXPECT_TRUE(url.starts_with("file://")) << url;
  RegistryView registry(sandbox);
  EXPECT_EQ(registry.values(kAddInsKey + "\\qvdMacOS").size(), 2u);
}

TEST_F(LaunchFlow, RefusedAccessWaitsWithThePanelAndAPollThatInstallsOnceGranted) {
  refuseAccess();
  EXPECT_FALSE(launch());
  EXPECT_EQ(sandbox.logEntries(),
            (std::vector<std::string>{kDashes, "macOS Version 27.0.0 (Build Test)",
                                      "Opening privacy settings..."}));
  EXPECT_EQ(openedURLs(), std::vector<std::string>{kPrivacySettings});
  // Brought forward with the privacy settings, then centred, key and in front.
  EXPECT_EQ(panel->asked, (Lines{"orderFrontRegardless", "center", "makeKeyAndOrderFront",
                                 "orderFrontRegardless"}));
  ASSERT_TRUE(delegate->pollTimer());
  EXPECT_EQ(delegate->pollTimer()->timeInterval(), 1.0);
  EXPECT_EQ(loop.scheduledTimerCount(), 1u);
  EXPECT_TRUE(dialogs.shown.empty());

  // The first tick comes one interval after the timer was made.
  now += 0.999;
  loop.fireDueTimers();
  EXPECT_EQ(loop.queuedJobCount(), 0u);
  now -= 0.999;

  // Refused at every tick: nothing logged, busy lowered, the timer keeps going.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(tick());
    EXPECT_FALSE(delegate->busy());
  }
  EXPECT_EQ(sandbox.logEntries().size(), 3u);
  EXPECT_EQ(loop.scheduledTimerCount(), 1u);

  grantAccess();
  EXPECT_TRUE(tick());
  EXPECT_EQ(dialogs.shown, Lines{"success"});
  EXPECT_EQ(sandbox.logEntries().back(), "Done");
  EXPECT_FALSE(delegate->pollTimer());
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_TRUE(delegate->busy());  // the process ends with it raised
  const auto log = sandbox.logEntries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Opening privacy settings..."), 1);
}

TEST_F(LaunchFlow, JobChecksItsConditionsWhenItRunsNotWhenTheTimerFires) {
  refuseAccess();
  ASSERT_FALSE(launch());
  grantAccess();

  // The panel's skip dialog opens between the tick and its job.
  now += 1.0;
  loop.fireDueTimers();
  ASSERT_EQ(loop.queuedJobCount(), 1u);  // queued while nothing was raised ...
  panel->cancelDialogRunning = true;
  EXPECT_FALSE(terminates([&] { loop.runQueuedJobs(); }));  // ... skipped when it ran
  EXPECT_TRUE(dialogs.shown.empty());
  panel->cancelDialogRunning = false;

  // Two jobs queued while nothing was raised; the second runs while the access check
  // of the first is under way, its success dialog open, and does nothing.
  now += 1.0;
  loop.fireDueTimers();
  now += 1.0;
  loop.fireDueTimers();
  ASSERT_EQ(loop.queuedJobCount(), 2u);
  dialogs.whileOpen = [&](const std::string&) { loop.runQueuedJobs(); };
  EXPECT_TRUE(terminates([&] { loop.runQueuedJobs(); }));
  EXPECT_EQ(loop.queuedJobCount(), 0u);
  EXPECT_EQ(dialogs.shown, Lines{"success"});
}

TEST_F(LaunchFlow, JobsQueuedBeforeTheTimerStoppedFindBusyRaised) {
  refuseAccess();
  ASSERT_FALSE(launch());
  now += 1.0;
  loop.fireDueTimers();
  now += 1.0;
  loop.fireDueTimers();
  ASSERT_EQ(loop.queuedJobCount(), 2u);
  grantAccess();
  EXPECT_TRUE(terminates([&] { loop.runQueuedJobs(); }));  // the first job installs
  EXPECT_EQ(loop.queuedJobCount(), 1u);
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_FALSE(terminates([&] { loop.runQueuedJobs(); }));  // the second does nothing
  EXPECT_EQ(dialogs.shown, Lines{"success"});
}

TEST_F(LaunchFlow, TimerAndJobsHoldTheDelegateWeakly) {
  refuseAccess();
  ASSERT_FALSE(launch());
  now += 1.0;
  loop.fireDueTimers();
  ASSERT_EQ(loop.queuedJobCount(), 1u);
  std::weak_ptr<AppDelegate> weak = delegate;
  delegate.reset();
  EXPECT_TRUE(weak.expired());
  grantAccess();
  EXPECT_FALSE(terminates([&] { loop.runQueuedJobs(); }));
  EXPECT_FALSE(tick());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(LaunchFlow, MissingOrMalformedSettingsEndWithTheErrorDialogAfterRegistering) {
  for (const auto& settings : kUnloadableSettings) {
    SCOPED_TRACE(settings.name);
    putSettings(sandbox, settings.text);
    std::filesystem::remove(sandbox.logHostPath());
    dialogs.shown.clear();
    dialogs.errorTexts.clear();
    EXPECT_TRUE(launch());
    const auto log = sandbox.logEntries();
    EXPECT_NE(std::find(log.begin(), log.end(), "qvdMacOS registered"), log.end());
    EXPECT_EQ(std::count(log.begin(), log.end(), "Program.xml loaded"), 0);
    ASSERT_GE(log.size(), 2u);
    const std::string failure = log.back();
    EXPECT_TRUE(failure.starts_with("Unexpected error in checkAccess()\n")) << failure;
    EXPECT_TRUE(log[log.size() - 2].starts_with("Permissions for ")) << log[log.size() - 2];
    EXPECT_EQ(dialogs.shown, Lines{"error"});
    EXPECT_FALSE(std::filesystem::exists(sandbox.host(kMarker)));
    // The error dialog was handed the same text that the log holds.
    EXPECT_EQ(dialogs.errorTexts, Lines{failure.substr(failure.find('\n') + 1)});
  }
}

TEST_F(LaunchFlow, FirstGrantedProbeStopsTheTimerAlsoWhenTheFirstStepFails) {
  refuseAccess();
  ASSERT_FALSE(launch());
  std::filesystem::remove_all(sandbox.host(kProgram));  // the registration fails at once
  grantAccess();
  EXPECT_TRUE(tick());
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_EQ(dialogs.shown, Lines{"error"});
}

TEST_F(LaunchFlow, MarkerThatCannotBeWrittenStillSucceedsAndTheNextStartInstallsAgain) {
  // A file where the marker's folder belongs.
  sandbox.writeFile(kHome + "/Library/Application Support/" + platform::build::kBundleIdentifier,
                    "in the way");
  EXPECT_TRUE(launch());
  auto log = sandbox.logEntries();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[log.size() - 2].starts_with("SentinelHelper.write() failed: "))
      << log[log.size() - 2];
  EXPECT_EQ(log.back(), "Done");
  EXPECT_EQ(dialogs.shown, Lines{"success"});

  // The next start runs the whole installation again.
  delegate = makeDelegate();
  EXPECT_TRUE(launch());
  log = sandbox.logEntries();
  EXPECT_EQ(std::count(log.begin(), log.end(), kDashes), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "qvdMacOS registered"), 2);
}

// The log, the marker and the companion's link are written through the file manager
// handed in: a fault injected there reaches each of them.
TEST_F(LaunchFlow, LogMarkerAndLinkAreWrittenThroughTheFileManagerHandedIn) {
  const std::string link = "/Applications/QV Sync";
  const struct {
    const char* name;
    std::function<void()> inject;
    bool logWritten;
    bool markerWritten;
    bool linked;
    std::string failureLogged;  // empty: none
  } cases[] = {
      {"log", [&] { files.failPath(kHome + "/Library/Logs", ENOSPC); }, false, true, true, ""},
      {"marker", [&] { files.failPath(kMarkerFolder, EACCES); }, true, false, true,
       "SentinelHelper.write() failed: " +
           platform::fileError(EACCES, kMarkerFolder, true).localizedDescription()},
      {"link", [&] { files.fail(doubles::FileOperation::createSymbolicLink, EACCES, link); }, true,
       true, false,
       "Creating symlink for QV Sync failed: " +
           platform::fileError(EACCES, link, true).description()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(sandbox.host(kMarkerFolder));
    std::filesystem::remove(sandbox.host(link));
    std::filesystem::remove(sandbox.logHostPath());
    dialogs.shown.clear();
    files.clearFaults();
    c.inject();
    delegate = makeDelegate();

    EXPECT_TRUE(launch());
    EXPECT_EQ(dialogs.shown, Lines{"success"});
    EXPECT_EQ(std::filesystem::exists(sandbox.logHostPath()), c.logWritten);
    EXPECT_EQ(std::filesystem::exists(sandbox.host(kMarker)), c.markerWritten);
    EXPECT_EQ(std::filesystem::is_symlink(sandbox.host(link)), c.linked);
    if (!c.failureLogged.empty()) {
      const auto log = sandbox.logEntries();
      EXPECT_NE(std::find(log.begin(), log.end(), c.failureLogged), log.end());
      EXPECT_EQ(log.back(), "Done");
    }
  }
  files.clearFaults();
}

TEST_F(LaunchFlow, ProbeIsSilentForPosixRefusalsAndLogsOtherFailures) {
  // A probe file left from an earlier run is replaced and removed.
  sandbox.writeFile(kContainer + "/.qvdinstall", "left over");
  EXPECT_TRUE(delegate->probe());
  EXPECT_FALSE(std::filesystem::exists(sandbox.host(kContainer + "/.qvdinstall")));

  // Refused by the operating system, directly or beneath a file error: silent.
  files.failPath(kContainer + "/.qvdinstall", EACCES);
  EXPECT_FALSE(delegate->probe());
  files.clearFaults();

  // Any other failure is logged, and counts as refused.
  class Failing : public platform::ForwardingFileManager {
   public:
    using ForwardingFileManager::ForwardingFileManager;
    void writeData(const std::string& path, const std::string& data, bool atomically) override {
      if (path.ends_with("/.qvdinstall")) {
        throw platform::PlatformError("NSCocoaErrorDomain", 512, "The volume went away.");
      }
      ForwardingFileManager::writeData(path, data, atomically);
    }
  } failing(files);
  const Services failingServices = servicesWith(failing);
  LogWriter::Binding failingLog(failing);
  auto other = std::make_shared<AppDelegate>(failingServices, dialogs, panel);
  EXPECT_FALSE(other->probe());
  const platform::PlatformError expected("NSCocoaErrorDomain", 512, "The volume went away.");
  EXPECT_EQ(sandbox.logEntries(),
            std::vector<std::string>{"Unexpected error in probe(): " + expected.description() +
                                     ", localizedDescription: The volume went away."});
}

TEST_F(LaunchFlowBefore27, RefusedAccessShowsTheSkipDialogWithoutPanelOrTimer) {
  refuseAccess();
  dialogs.skipEndsTheProcess = true;  // "Skip for now"
  EXPECT_TRUE(launch());
  EXPECT_EQ(dialogs.shown, Lines{"skip"});
  EXPECT_EQ(sandbox.logEntries(),
            (std::vector<std::string>{kDashes, "macOS Version 26.3.0 (Build Test)"}));
  EXPECT_TRUE(panel->asked.empty());
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_TRUE(openedURLs().empty());
}

// The clock and the process info handed in reach the layers below the flow: the log's
// dates, the registry keys' write times and the expansion of the registry database's
// path, which the store takes with no services of its own.
TEST_F(LaunchFlow, TheClockAndProcessInfoHandedInReachTheLogAndTheRegistryStore) {
  const double handedIn = 1700000000.5;  // 2023-11-14 22:13:20 UTC
  clock.set(handedIn);
  // The hand-in names another account than the process runs as: the database is that
  // account's, while the home, the log and the marker stay the process's.
  const std::string otherDatabase =
      "/Users/other/Library/Group Containers/UBF8T346G9.Office/MicrosoftRegistrationDB.reg";
  std::filesystem::create_directories(
      std::filesystem::path(sandbox.host(otherDatabase)).parent_path());
  std::filesystem::copy_file(sandbox.databaseHostPath(), sandbox.host(otherDatabase));
  system.environmentVariables["USER"] = "other";

  EXPECT_TRUE(launch());
  EXPECT_EQ(dialogs.shown, Lines{"success"});
  EXPECT_EQ(RegistryView(sandbox).node(kAddInsKey + "\\qvdMacOS"), std::nullopt)
      << "the process's account's database";
  doubles::RawConnection other(sandbox.host(otherDatabase), SQLITE_OPEN_READONLY);
  const auto rows =
      other.rows("SELECT hex(write_time) FROM HKEY_CURRENT_USER WHERE name='qvdMacOS'", {});
  ASSERT_EQ(rows.size(), 1u);
  // A FILETIME, least significant byte first.
  auto stamp = static_cast<std::uint64_t>((handedIn + 11644473600.0) * 10000000.0);
  std::string expected;
  for (int i = 0; i < 8; ++i, stamp >>= 8) {
    static const char* const kHex = "0123456789ABCDEF";
    expected += kHex[(stamp >> 4) & 0xF];
    expected += kHex[stamp & 0xF];
  }
  EXPECT_EQ(rows[0][0], expected);

  // Every entry is dated by the clock handed in.
  const std::regex dated(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000  )");
  std::istringstream log(sandbox.readLog());
  int entries = 0;
  for (std::string line; std::getline(log, line);) {
    if (!std::regex_search(line, dated)) continue;  // a line after an entry's first
    ++entries;
    EXPECT_TRUE(line.starts_with(platform::dateDescription(handedIn) + "  ")) << line;
  }
  EXPECT_EQ(entries, static_cast<int>(sandbox.logEntries().size()));
  EXPECT_GT(entries, 2);
}

}  // namespace
}  // namespace qvd
