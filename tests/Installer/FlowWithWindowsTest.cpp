// The launch flow with its real dialogs and panel, on Qt's offscreen platform: the
// dialogs answered by the scripted application in place, the poll on a run loop whose
// clock the test advances.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Doubles/ScriptedApplication.h"
#include "Installer/AlertDialogs.h"
#include "Installer/AppDelegate.h"
#include "Installer/PermissionWindowController.h"
#include "LaunchFlowFixture.h"
#include "Platform/Error.h"
#include "Platform/URL.h"

namespace qvd {
namespace {

using namespace testing_support;
using platform::kAlertFirstButtonReturn;

// These are the messages of the error and skip dialogs, as recorded by the scripted application.
const std::string kErrorMessage =
    "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.";
const std::string kSkipMessage =
    "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?";

class LaunchFlowWithAlerts : public LaunchFlowFixture<doubles::ScriptedApplication> {
 protected:
  // By default the system version is 27.0.0, where refused access waits with the panel and a poll.
  explicit LaunchFlowWithAlerts(platform::OperatingSystemVersion version = {27, 0, 0})
      : LaunchFlowFixture(version) {
    // The body runs after the members are built, so the dialogs and the panel controller exist by
    // now. The controller is declared after the dialogs, so it is made with dialogs that already
    // exist.
    delegate = std::make_shared<AppDelegate>(services, dialogs, panelController);
  }

  // The messages of the dialogs shown.
  std::vector<std::string> dialogMessages() const {
    std::vector<std::string> messages;
    for (const auto& dialog : application.dialogs) messages.push_back(dialog.message);
    return messages;
  }

  AlertDialogs dialogs{services};
  std::shared_ptr<PermissionWindowController> panelController =
      PermissionWindowController::create(services, dialogs);
};

class LaunchFlowWithAlertsBefore27 : public LaunchFlowWithAlerts {
 protected:
  // 26.3.0 is below 27, where "Try again" relaunches the application.
  LaunchFlowWithAlertsBefore27() : LaunchFlowWithAlerts({26, 3, 0}) {}
};

TEST_F(LaunchFlowWithAlerts, NoTickWhileTheSkipDialogRunsAndTryAgainGoesOnWaiting) {
  refuseAccess();
  ASSERT_FALSE(launch());
  PermissionWindowController& controller = *panelController;
  // The value 99 makes the check fail if the hook never ran.
  std::size_t jobsQueuedWhileOpen = 99;
  // While the skip dialog is open, five seconds pass and the due timers fire. No job may be queued
  // in that time.
  application.whileOpen = [&](const doubles::DialogRecord&) {
    now += 5;
    loop.fireDueTimers();
    jobsQueuedWhileOpen = loop.queuedJobCount();
  };
  application.answers = {kAlertFirstButtonReturn + 1};  // "Try again"
  // The panel's button opens the skip dialog, and the script answers "Try again".
  controller.buttonTapped();
  EXPECT_EQ(jobsQueuedWhileOpen, 0u);
  EXPECT_EQ(dialogMessages(), std::vector<std::string>{kSkipMessage});
  EXPECT_EQ(sandbox.logEntries().back(), "Try again");
  EXPECT_TRUE(launcher.launches.empty());
  // The missed ticks fire once now that the dialog is closed, and the waiting goes on.
  loop.fireDueTimers();
  // Five seconds were missed, yet a single job is queued.
  EXPECT_EQ(loop.queuedJobCount(), 1u);
  // Access is still refused, so the job does not end the process and the timer stays scheduled.
  EXPECT_FALSE(terminates([&] { loop.runQueuedJobs(); }));
  EXPECT_EQ(loop.scheduledTimerCount(), 1u);

  // "Cancel" again, then "Skip for now": the process ends.
  application.whileOpen = nullptr;
  application.answers = {kAlertFirstButtonReturn};
  // The first button is "Skip for now", which ends the process on 27.
  EXPECT_TRUE(terminates([&] { controller.buttonTapped(); }));
  EXPECT_EQ(sandbox.logEntries().back(), "Skip for now");
}

TEST_F(LaunchFlowWithAlerts, ModalDialogsOfTheInstallHoldTheTimerBack) {
  refuseAccess();
  ASSERT_FALSE(launch());
  // Access is granted, so the next tick installs and opens the success dialog while the timer is
  // still running.
  grantAccess();
  std::size_t jobsWhileOpen = 99;
  application.whileOpen = [&](const doubles::DialogRecord&) {
    now += 3;
    loop.fireDueTimers();
    jobsWhileOpen = loop.queuedJobCount();
  };
  // The tick runs the install and its success dialog. It ends the process, and no jobs were queued
  // while the dialog was open.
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
    // The script answers "Help", so the error dialog opens a mail URL and logs it as the last
    // entry.
    application.answers = {kAlertFirstButtonReturn + 1};  // "Help"
    workspace.openedURLs.clear();
    EXPECT_TRUE(launch());
    const auto log = sandbox.logEntries();
    ASSERT_GE(log.size(), 2u);
    // The failure is the second-to-last entry, because the URL that "Help" logged comes after it.
    const std::string failure = log[log.size() - 2];
    EXPECT_TRUE(failure.starts_with("Unexpected error in checkAccess()\n")) << failure;
    EXPECT_EQ(dialogMessages(), std::vector<std::string>{kErrorMessage});
    ASSERT_EQ(workspace.openedURLs.size(), 1u);
    // The error text is what follows the first line of the failure entry.
    const std::string errorText = failure.substr(failure.find('\n') + 1);
    // The URL is decoded so that its body can be compared with the raw error text, newlines
    // included.
    const auto decoded = platform::percentDecode(workspace.openedURLs[0].absoluteString());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->ends_with("&body=" + errorText)) << *decoded;
    EXPECT_EQ(log.back(), workspace.openedURLs[0].absoluteString());
  }
}

TEST_F(LaunchFlowWithAlertsBefore27, TryAgainRelaunchesAndAFailedRelaunchLeavesTheApplicationIdle) {
  refuseAccess();
  // On 26, "Try again" relaunches through /usr/bin/open, and the launch ends the process.
  application.answers = {kAlertFirstButtonReturn + 1};
  EXPECT_TRUE(launch());
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].executable, "/usr/bin/open");

  // Now the launcher fails, so the relaunch cannot start.
  launcher.failure = platform::fileError(EACCES, "/usr/bin/open", false);
  application.answers = {kAlertFirstButtonReturn + 1};
  EXPECT_FALSE(launch());  // returns: idle, no window, no timer
  EXPECT_TRUE(sandbox.logEntries().back().starts_with("Failed to restart application: "));
  EXPECT_EQ(loop.scheduledTimerCount(), 0u);
  // The panel was never shown, since before 27 refused access goes straight to the skip dialog.
  EXPECT_FALSE(panelController->panel->isVisible());
}

}  // namespace
}  // namespace qvd
