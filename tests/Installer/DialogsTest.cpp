// The four dialogs as the platform's alerts, read from what the scripted application
// ran, their placement on the screen under the pointer, and the relaunch.
#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <functional>

#include "DelegateFixture.h"
#include "Installer/AlertDialogs.h"
#include "InstallerSteps/InstallerSettings.h"
#include "PanelTestSupport.h"
#include "Platform/URL.h"

namespace qvd {
namespace {

using namespace testing_support;
using platform::AlertStyle;
using platform::kAlertFirstButtonReturn;

// The dialogs are built from the base fixture's services. Base classes are constructed before
// members, so those services already exist when this member is made.
class Dialogs : public DelegateFixture {
 protected:
  AlertDialogs dialogs{services};
};

TEST_F(Dialogs, EachDialogHasItsStyleTextsAndButtons) {
  // Each row holds one dialog's expected record: its show call, its style, its two texts and its
  // button titles in order.
  const struct {
    const char* name;
    std::function<void()> show;
    AlertStyle style;
    const char* message;
    const char* informative;
    std::vector<std::string> buttons;
  } cases[] = {
      {"not installed",
       [&] { dialogs.showPowerPointNotInstalledAlert(); },
       AlertStyle::warning,
       "PowerPoint does not seem to be installed on your machine.",
       "Please install PowerPoint and restart your machine to enable 'Quorvale for "
       "presentations'.",
       {"OK"}},
      {"success",
       [&] { dialogs.showSuccessAlert(); },
       AlertStyle::informational,
       "Thank you!",
       "Please open PowerPoint to start using Quorvale for presentations.",
       {"OK"}},
      {"error",
       [&] { dialogs.showErrorAlert("the error's text"); },
       AlertStyle::warning,
       "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.",
       "We will try again when you log into your Mac next time.",
       {"OK", "Help"}},
      {"skip",
       [&] { dialogs.showSkipAlert(); },
       AlertStyle::warning,
       "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?",
       "If you skip for now, we will try again when you log into your Mac next time.",
       {"Skip for now", "Try again"}},
  };
  // The record, the activation count and the scripted answer are reset in every case, so each case
  // sees exactly one dialog of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    application.dialogs.clear();
    application.activations = 0;
    // The script answers with the last button. One button gives kAlertFirstButtonReturn, and two
    // buttons give kAlertFirstButtonReturn + 1 ("Help" for the error dialog, "Try again" for the
    // skip dialog).
    application.answers = {kAlertFirstButtonReturn + static_cast<long>(c.buttons.size()) - 1};
    // The show call runs inside terminates, so an answer that ends the process unwinds back here
    // instead of ending the test. Whether it ended is not checked in this test.
    terminates(c.show);
    ASSERT_EQ(application.dialogs.size(), 1u);
    const auto& dialog = application.dialogs[0];
    EXPECT_EQ(dialog.style, c.style);
    EXPECT_EQ(dialog.message, c.message);
    EXPECT_EQ(dialog.informative, c.informative);
    EXPECT_EQ(dialog.buttons, c.buttons);
    // None of the four has an accessory view here: no PowerPoint is among the running applications
    // in this test.
    EXPECT_EQ(dialog.accessory, nullptr);
    // Prepared before it ran: activated, texts not selectable, movable by its
    // background, floating, key and in front.
    EXPECT_EQ(application.activations, 1);
    EXPECT_FALSE(dialog.anyTextSelectable);
    EXPECT_TRUE(dialog.movableByBackground);
    EXPECT_EQ(dialog.level, 3);
    EXPECT_TRUE(dialog.visible);
  }
}

TEST_F(Dialogs, SuccessShowsTheRestartPictureOnlyWhilePowerPointRuns) {
  // PowerPoint counts as running only under this bundle identifier, which is what the success
  // dialog looks for.
  workspace.addRunningApplication("com.microsoft.Powerpoint");
  QSize pictureSize;
  // The accessory's widget is measured from inside the hook that the scripted application calls
  // while the dialog runs, that is, while the dialog is actually shown.
  application.whileOpen = [&](const doubles::DialogRecord& dialog) {
    if (dialog.accessory != nullptr) pictureSize = widgetOf(*dialog.accessory)->size();
  };
  dialogs.showSuccessAlert();
  ASSERT_EQ(application.dialogs.size(), 1u);
  const auto& running = application.dialogs[0];
  EXPECT_EQ(running.informative,
            "Please quit and restart PowerPoint to start using Quorvale for presentations.");
  ASSERT_NE(running.accessory, nullptr);
  EXPECT_EQ(running.accessoryPicture, "RestartPP.png");
  EXPECT_EQ(pictureSize, QSize(270, 311));
  // The running applications are asked exactly once for this one showing.
  EXPECT_EQ(workspace.runningApplicationsCalls, 1);

  // Other applications do not count.
  workspace.running.clear();
  workspace.addRunningApplication("com.microsoft.Word");
  dialogs.showSuccessAlert();
  // The records are not cleared between the two showings, so the second dialog is record 1.
  EXPECT_EQ(application.dialogs[1].accessory, nullptr);
  EXPECT_EQ(application.dialogs[1].informative,
            "Please open PowerPoint to start using Quorvale for presentations.");
}

TEST_F(Dialogs, SuccessWithoutThePictureResourceKeepsItsEmptyArea) {
  // A sandbox of its own gives a bundle that lacks "RestartPP.png", while the fixture's sandbox
  // stays untouched.
  sandbox::Sandbox own;
  SandboxBundle without(own, {"RestartPP.png"});
  // These are the fixture's services with only the bundle swapped, so any difference in the result
  // comes from the missing resource alone.
  AlertDialogs bare(Services{.fileManager = files,
                             .workspace = workspace,
                             .processInfo = system,
                             .bundle = without,
                             .launcher = launcher,
                             .clock = clock});
  workspace.addRunningApplication("com.microsoft.Powerpoint");
  QSize pictureSize;
  application.whileOpen = [&](const doubles::DialogRecord& dialog) {
    if (dialog.accessory != nullptr) pictureSize = widgetOf(*dialog.accessory)->size();
  };
  bare.showSuccessAlert();
  ASSERT_NE(application.dialogs[0].accessory, nullptr);
  // No picture is recorded, yet an accessory is still set.
  EXPECT_FALSE(application.dialogs[0].accessoryPicture);
  // The empty area keeps the picture's 270 by 311 size, so the dialog's layout is the same with or
  // without the resource.
  EXPECT_EQ(pictureSize, QSize(270, 311));
}

TEST_F(Dialogs, ErrorHelpSendsTheErrorTextAndOkDoesNothing) {
  // "OK" is the first button: nothing is opened and nothing is logged.
  application.answers = {kAlertFirstButtonReturn};
  dialogs.showErrorAlert("line one\nline two");
  EXPECT_TRUE(workspace.openedURLs.empty());
  EXPECT_TRUE(sandbox.logEntries().empty());

  // "Help" is the second button. It opens one mail URL to the support address and logs that URL.
  application.answers = {kAlertFirstButtonReturn + 1};
  dialogs.showErrorAlert("line one\nline two");
  ASSERT_EQ(workspace.openedURLs.size(), 1u);
  const std::string url = workspace.openedURLs[0].absoluteString();
  EXPECT_TRUE(url.starts_with(std::string("mailto:") + installer::kSupportAddress));
  // The error text travels in the body, percent-encoded: each space becomes %20 and the newline
  // becomes %0A.
  EXPECT_TRUE(url.ends_with("&body=line%20one%0Aline%20two")) << url;
  EXPECT_EQ(sandbox.logEntries(), std::vector<std::string>{url});
}

// What the skip dialog does after its run, by system version and answer.
TEST_F(Dialogs, SkipDialogLogsItsAnswerThenEndsRelaunchesOrReturns) {
  // 27.0.0 and 26.4.1 fall on either side of 27, where the skip dialog's "Try again" behaves
  // differently.
  const platform::OperatingSystemVersion v27{27, 0, 0};
  const platform::OperatingSystemVersion v26{26, 4, 1};
  const long skip = kAlertFirstButtonReturn;
  const long tryAgain = kAlertFirstButtonReturn + 1;
  // This is the failure the launcher reports when the relaunch cannot start. Its description is
  // expected verbatim in the log line.
  const auto cantStart = platform::fileError(ENOENT, "/Applications/Quorvale Installer.app", false);
  const std::string relaunchFailed = "Failed to restart application: " + cantStart.description();
  const struct {
    const char* name;
    platform::OperatingSystemVersion version;
    long answer;
    bool relaunchFails;
    Lines log;
    bool ends;
    bool relaunches;
  } cases[] = {
      {"27, skip for now", v27, skip, false, {"Skip for now"}, true, false},
      {"27, try again: back to waiting", v27, tryAgain, false, {"Try again"}, false, false},
      {"26, skip for now", v26, skip, false, {"Skip for now"}, true, false},
      {"26, try again: relaunched",
       v26,
       tryAgain,
       false,
       {"Try again", "Restarting application..."},
       true,
       true},
      {"26, try again: the relaunch cannot start",
       v26,
       tryAgain,
       true,
       {"Try again", "Restarting application...", relaunchFailed},
       false,
       true},
  };
  // The version, the log, the launcher's record and failure, the termination count and the answer
  // are all reset in each case, so the cases do not leak into one another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.version = c.version;
    // The version is read through SystemVersion. It is told to forget what it read, so that the
    // version set on the line above takes effect in this case.
    SystemVersion::forgetForTesting();
    std::filesystem::remove(sandbox.logHostPath());
    launcher.launches.clear();
    launcher.failure.reset();
    if (c.relaunchFails) launcher.failure = cantStart;
    application.terminations = 0;
    application.answers = {c.answer};

    // The return value of terminates tells whether the process ended. On 27, "Try again" returns
    // to the waiting. On 26 it relaunches and ends, unless the relaunch fails: that failure is
    // logged and the call returns.
    EXPECT_EQ(terminates([&] { dialogs.showSkipAlert(); }), c.ends);
    EXPECT_EQ(sandbox.logEntries(), c.log);
    EXPECT_EQ(application.terminations, c.ends ? 1 : 0);
    if (c.relaunches) {
      // "/usr/bin/open" with the application's bundle as its only argument.
      ASSERT_EQ(launcher.launches.size(), 1u);
      EXPECT_EQ(launcher.launches[0].executable, "/usr/bin/open");
      EXPECT_EQ(launcher.launches[0].arguments,
                std::vector<std::string>{"/Applications/Quorvale Installer.app"});
    } else {
      EXPECT_TRUE(launcher.launches.empty());
    }
  }
}

// The application in place runs the dialog, and the dialog's buttons stop that same
// application: a press on "Try again" is the answer, whatever the script would say.
TEST_F(Dialogs, AButtonPressedStopsTheApplicationThatRunsTheDialog) {
  application.answers = {kAlertFirstButtonReturn};  // "Skip for now", were nothing pressed
  // The hook runs while the dialog is open. It looks through every window for the one that belongs
  // to an alert, and clicks that alert's second button.
  application.whileOpen = [&](const doubles::DialogRecord&) {
    QWidget* tryAgain = nullptr;
    for (platform::Window* window : platform::Window::allWindows()) {
      if (const platform::Alert* alert = platform::Alert::owning(*window)) {
        // Button 1 is "Try again" in the skip dialog's order.
        tryAgain = widgetOf(*alert->buttons().at(1));
      }
    }
    ASSERT_NE(tryAgain, nullptr);
    QTest::mouseClick(tryAgain, Qt::LeftButton);
  };
  // The click's answer replaces the scripted first button. The dialog therefore takes the "Try
  // again" path, which here does not end the process.
  EXPECT_FALSE(terminates([&] { dialogs.showSkipAlert(); }));
  application.whileOpen = nullptr;
  // The application records the answer it was stopped with: the second button's code.
  EXPECT_EQ(application.stops, std::vector<long>{kAlertFirstButtonReturn + 1});
  EXPECT_EQ(application.dialogs.size(), 1u);
  EXPECT_EQ(sandbox.logEntries(), std::vector<std::string>{"Try again"});
  EXPECT_EQ(application.terminations, 0);
}

// Placement: screens laid out by the test, the real window underneath.
TEST_F(Dialogs, PlacedOnTheScreenUnderThePointerOrCentred) {
  // The primary screen is 1440 by 900. Its visible frame starts at y 70 and is 805 high.
  const platform::Screen primary{platform::makeRect(0, 0, 1440, 900),
                                 platform::makeRect(0, 70, 1440, 805)};
  // The second screen lies to the right of the primary, starting at x 1440, and reaches 124 below
  // the primary's bottom edge.
  const platform::Screen second{platform::makeRect(1440, -124, 1280, 1024),
                                platform::makeRect(1440, -124, 1280, 999)};
  // The helper sets the screens and the pointer, then prepares an alert and takes its frame. It
  // then centres the same window with the window's own centring, for the cases that expect no
  // screen.
  const auto placed = [&](platform::Point pointer) {
    application.screenLayout = {primary, second};
    application.pointer = pointer;
    platform::Alert alert;
    alert.setMessageText("Where am I?");
    alert.addButtonWithTitle("OK");
    dialogs.prepareAlert(alert);
    const platform::Rect frame = alert.window().frame();
    // Where the window's own centring puts it.
    alert.window().center();
    return std::pair(frame, alert.window().frame());
  };
  // The frame is centred horizontally on the visible frame and raised by 15 % of its height. On
  // the primary this gives midY 472.5 plus 120.75, so the origin's y is 593.25 minus half the
  // window's height.
  const auto expectedOn = [](const platform::Screen& screen, const platform::Rect& frame) {
    const platform::Rect v = screen.visibleFrame;
    return platform::Point{v.midX() - frame.width() * 0.5,
                           v.midY() - frame.height() * 0.5 + v.height() * 0.15};
  };
  const struct {
    const char* name;
    platform::Point pointer;
    const platform::Screen* screen;  // none: centred
  } cases[] = {
      {"primary", {700, 450}, &primary},
      {"second screen", {2000, 500}, &second},
      {"minimum edges are inside", {0, 0}, &primary},
      {"below the primary, on the second", {1440, -124}, &second},
      {"right edge of the second is outside", {2720, 300}, nullptr},
      {"top edge of the primary is outside", {300, 900}, nullptr},
      {"between the screens", {-5, 300}, nullptr},
  };
  // Screens contain their minimum edges and exclude their maximum ones. So (0, 0) and (1440, -124)
  // are on screens, while x 2720 (1440 + 1280) and y 900 fall outside all of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [frame, centred] = placed(c.pointer);
    if (c.screen != nullptr) {
      const platform::Point origin = expectedOn(*c.screen, frame);
      EXPECT_NEAR(frame.origin.x, origin.x, 1);
      EXPECT_NEAR(frame.origin.y, origin.y, 1);
    } else {
      // With the pointer on no screen, the dialog is placed where the window's own centring puts
      // it.
      EXPECT_EQ(frame, centred);
    }
  }
}

TEST_F(Dialogs, PlacementReadsTheRealScreensAndPointer) {
  // The offscreen platform's second screen lies right of the primary one, tops aligned.
  QCursor::setPos(2000, 300);
  // Qt's y grows downward and the platform's grows upward from the primary's bottom, so 300
  // becomes 900 - 300 = 600.
  ASSERT_EQ(platform::Event::mouseLocation(), (platform::Point{2000, 900 - 300}));
  platform::Alert alert;
  alert.setMessageText("On the second screen");
  alert.addButtonWithTitle("OK");
  dialogs.prepareAlert(alert);
  QWidget* window = widgetOf(alert.window());
  // Screen 1 is the second screen, which the pointer was moved onto.
  const QRect second = QGuiApplication::screens().at(1)->geometry();
  const QRect frame = window->frameGeometry();
  EXPECT_TRUE(second.contains(frame)) << frame.x() << "," << frame.y();
  EXPECT_NEAR(frame.center().x(), second.center().x(), 1);
  // Its centre stands 15 % of the screen's height above the screen's middle.
  EXPECT_NEAR(frame.center().y(), second.center().y() - 0.15 * second.height(), 1);
}

}  // namespace
}  // namespace qvd
