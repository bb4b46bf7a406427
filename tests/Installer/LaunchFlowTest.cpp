// The launch, the access check with its poll, and the install sequence, in process: a
// sandbox on the real file system, a run loop on a clock the test advances, dialogs that
// record what the flow shows, and an application whose terminate unwinds the test. The
// flow with its real dialogs, answered by the scripted application, comes last.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DelegateFixture.h"
#include "Doubles/FaultyFileManager.h"
#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "Platform/BuildSettings.h"
#include "Platform/Error.h"
#include "ScriptedDialogs.h"

namespace qvd {
namespace {

using namespace testing_support;
using platform::kAlertFirstButtonReturn;

const std::string kDashes(35, '-');
const std::string kMarkerFolder =
    kHome + "/Library/Application Support/" + platform::build::kBundleIdentifier;
const std::string kMarker = kMarkerFolder + "/installed";
const std::string kPrivacySettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders";
const std::string kErrorMessage =
    "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.";
const std::string kSkipMessage =
    "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?";

// Settings files that cannot be loaded: none, and one that is not well-formed.
struct UnloadableSettings {
  const char* name;
  const char* text;  // none: no file
};
const UnloadableSettings kUnloadableSettings[] = {
    {"missing", nullptr}, {"malformed", "<qvd><setting name=\"sync\" value=\"1\"></qvd>"}};

// Puts `text` as the add-in's settings file, or removes the file for none.
void putSettings(sandbox::Sandbox& sandbox, const char* text) {
  if (text != nullptr) {
    sandbox.writeFile(kProgram + "/Program.xml", text);
  } else {
    std::filesystem::remove(sandbox.host(kProgram + "/Program.xml"));
  }
}

class LaunchFlow : public DelegateFixture {
 protected:
  // With `alerts`, the flow shows its real dialogs; else the scripted ones.
  explicit LaunchFlow(platform::OperatingSystemVersion version = {27, 0, 0},
                      sandbox::SandboxOptions options = {}, bool alerts = false)
      : DelegateFixture(version, std::move(options)), withAlerts(alerts) {}

  std::shared_ptr<AppDelegate> makeDelegate() {
    return std::make_shared<AppDelegate>(services, withAlerts ? static_cast<Dialogs&>(alertDialogs)
                                                              : static_cast<Dialogs&>(dialogs));
  }

  bool launch() {
    return terminates([&] { delegate->applicationDidFinishLaunching(); });
  }

  // One second passes: due timers fire; then the jobs they queued run.
  bool tick() {
    now += 1.0;
    loop.fireDueTimers();
    return terminates([&] { loop.runQueuedJobs(); });
  }

  // Refuses write access to the group container: a folder stands where the probe's
  // atomic write must put its file, which fails with a POSIX error also for root.
  void refuseAccess() { sandbox.writeFile(kContainer + "/.qvdinstall/keep", ""); }
  void grantAccess() { std::filesystem::remove_all(sandbox.host(kContainer + "/.qvdinstall")); }

  // The messages of the real dialogs shown.
  std::vector<std::string> dialogMessages() const {
    std::vector<std::string> messages;
    for (const auto& dialog : application.dialogs) messages.push_back(dialog.message);
    return messages;
  }

  std::vector<std::string> openedURLs() const {
    std::vector<std::string> urls;
    for (const auto& url : workspace.openedURLs) urls.push_back(url.absoluteString());
    return urls;
  }

  const bool withAlerts;
  ScriptedDialogs dialogs{application};
  AlertDialogs alertDialogs{services};
  std::shared_ptr<AppDelegate> delegate = makeDelegate();
};

class LaunchFlowBefore27 : public LaunchFlow {
 protected:
  LaunchFlowBefore27() : LaunchFlow({26, 3, 0}) {}
};

class LaunchFlowWithoutOffice : public LaunchFlow {
 protected:
  LaunchFlowWithoutOffice() : LaunchFlow({27, 0, 0}, {.officeContainer = false}) {}
};

class LaunchFlowWithAlerts : public LaunchFlow {
 protected:
  LaunchFlowWithAlerts() : LaunchFlow({27, 0, 0}, {}, true) {}
};

class LaunchFlowWithAlertsBefore27 : public LaunchFlow {
 protected:
  LaunchFlowWithAlertsBefore27() : LaunchFlow({26, 3, 0}, {}, true) {}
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
  EXPECT_FALSE(delegate->permissionWindowController().panel->isVisible());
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
  settle();
  EXPECT_TRUE(delegate->permissionWindowController().panel->isVisible());
  EXPECT_TRUE(delegate->permissionWindowController().panel->isKeyWindow());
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
  PermissionWindowController& controller = delegate->permissionWindowController();

  // The panel's skip dialog opens between the tick and its job.
  now += 1.0;
  loop.fireDueTimers();
  ASSERT_EQ(loop.queuedJobCount(), 1u);  // queued while nothing was raised ...
  controller.cancelDialogRunning = true;
  EXPECT_FALSE(terminates([&] { loop.runQueuedJobs(); }));  // ... skipped when it ran
  EXPECT_TRUE(dialogs.shown.empty());
  controller.cancelDialogRunning = false;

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
  auto other = std::make_shared<AppDelegate>(failingServices, dialogs);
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
  EXPECT_FALSE(delegate->permissionWindowController().panel->isVisible());
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_TRUE(openedURLs().empty());
}

// The flow with its real dialogs.

TEST_F(LaunchFlowWithAlerts, NoTickWhileTheSkipDialogRunsAndTryAgainGoesOnWaiting) {
  refuseAccess();
  ASSERT_FALSE(launch());
  PermissionWindowController& controller = delegate->permissionWindowController();
  std::size_t jobsQueuedWhileOpen = 99;
  application.whileOpen = [&](const doubles::DialogRecord&) {
    now += 5;
    loop.fireDueTimers();
    jobsQueuedWhileOpen = loop.queuedJobCount();
  };
  application.answers = {kAlertFirstButtonReturn + 1};  // "Try again"
  controller.buttonTapped();
  EXPECT_EQ(jobsQueuedWhileOpen, 0u);
  EXPECT_EQ(dialogMessages(), std::vector<std::string>{kSkipMessage});
  EXPECT_EQ(sandbox.logEntries().back(), "Try again");
  EXPECT_TRUE(launcher.launches.empty());
  // The missed ticks fire once now that the dialog is closed, and the waiting goes on.
  loop.fireDueTimers();
  EXPECT_EQ(loop.queuedJobCount(), 1u);
  EXPECT_FALSE(terminates([&] { loop.runQueuedJobs(); }));
  EXPECT_EQ(loop.scheduledTimerCount(), 1u);

  // "Cancel" again, then "Skip for now": the process ends.
  application.whileOpen = nullptr;
  application.answers = {kAlertFirstButtonReturn};
  EXPECT_TRUE(terminates([&] { controller.buttonTapped(); }));
  EXPECT_EQ(sandbox.logEntries().back(), "Skip for now");
}

TEST_F(LaunchFlowWithAlerts, ModalDialogsOfTheInstallHoldTheTimerBack) {
  refuseAccess();
  ASSERT_FALSE(launch());
  grantAccess();
  std::size_t jobsWhileOpen = 99;
  application.whileOpen = [&](const doubles::DialogRecord&) {
    now += 3;
    loop.fireDueTimers();
    jobsWhileOpen = loop.queuedJobCount();
  };
  EXPECT_TRUE(tick());
  EXPECT_EQ(jobsWhileOpen, 0u);
}

// "Help" in the error dialog sends the error's text that the log holds.
TEST_F(LaunchFlowWithAlerts, ErrorDialogsHelpSendsTheTextThatTheLogHolds) {
  for (const auto& settings : kUnloadableSettings) {
    SCOPED_TRACE(settings.name);
    putSettings(sandbox, settings.text);
    std::filesystem::remove(sandbox.logHostPath());
    application.dialogs.clear();
    application.answers = {kAlertFirstButtonReturn + 1};  // "Help"
    workspace.openedURLs.clear();
    EXPECT_TRUE(launch());
    const auto log = sandbox.logEntries();
    ASSERT_GE(log.size(), 2u);
    const std::string failure = log[log.size() - 2];
    EXPECT_TRUE(failure.starts_with("Unexpected error in checkAccess()\n")) << failure;
    EXPECT_EQ(dialogMessages(), std::vector<std::string>{kErrorMessage});
    ASSERT_EQ(workspace.openedURLs.size(), 1u);
    const std::string errorText = failure.substr(failure.find('\n') + 1);
    const auto decoded = platform::percentDecode(workspace.openedURLs[0].absoluteString());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->ends_with("&body=" + errorText)) << *decoded;
    EXPECT_EQ(log.back(), workspace.openedURLs[0].absoluteString());
  }
}

TEST_F(LaunchFlowWithAlertsBefore27, TryAgainRelaunchesAndAFailedRelaunchLeavesTheApplicationIdle) {
  refuseAccess();
  application.answers = {kAlertFirstButtonReturn + 1};
  EXPECT_TRUE(launch());
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].executable, "/usr/bin/open");

  launcher.failure = platform::fileError(EACCES, "/usr/bin/open", false);
  application.answers = {kAlertFirstButtonReturn + 1};
  EXPECT_FALSE(launch());  // returns: idle, no window, no timer
  EXPECT_TRUE(sandbox.logEntries().back().starts_with("Failed to restart application: "));
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  EXPECT_FALSE(delegate->permissionWindowController().panel->isVisible());
}

}  // namespace
}  // namespace qvd
