// The terminal presentation, driven through a pipe standing for standard input and a
// temporary file for standard output.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Doubles/RecordingLauncher.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ResourceBundle.h"
#include "Platform/Error.h"
#include "Platform/Override.h"
#include "Platform/Task.h"
#include "QtBase/QtBase.h"
#include "Terminal/TerminalApplication.h"
#include "Terminal/TerminalScreen.h"
#include "UI/Alert.h"
#include "UI/Application.h"
#include "UI/RunLoop.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::platform {
namespace {

// A terminal application on a pipe and a temporary file, in place as the shared
// application for the session's lifetime; its launcher and workspace forward to those
// given. Views and windows made meanwhile belong to it, so tests destroy them before
// the session.
class TerminalSession {
 public:
  explicit TerminalSession(ProcessLauncher& launcher = ProcessLauncher::shared(),
                           Workspace& workspace = Workspace::shared()) {
    if (pipe(fds_) != 0) ADD_FAILURE() << "no pipe";
    output_ = std::tmpfile();
    application_ = makeTerminalApplication(fds_[0], output_, launcher, workspace);
    override_ = std::make_unique<ScopedOverride<Application>>(*application_);
  }
  ~TerminalSession() {
    override_.reset();
    application_.reset();
    endInput();
    close(fds_[0]);
    std::fclose(output_);
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The terminal's own, which the flow is handed.
  ProcessLauncher& launcher() { return application_->launcher(); }
  Workspace& workspace() { return application_->workspace(); }
  TerminalScreen& screen() { return application_->screen(); }

  void type(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What is left unread on the input, without waiting.
  std::string unread() {
    std::string text;
    char byte;
    while (true) {
      pollfd ready{fds_[0], POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0 || read(fds_[0], &byte, 1) != 1) return text;
      text += byte;
    }
  }
  void endInput() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything printed so far.
  std::string output() const {
    std::fflush(output_);
    std::string text;
    std::rewind(output_);
    char chunk[4096];
    for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, output_)) > 0;) {
      text.append(chunk, count);
    }
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  std::FILE* output_ = nullptr;
  std::unique_ptr<TerminalApplication> application_;
  std::unique_ptr<ScopedOverride<Application>> override_;
};

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void processEvents() {
  QCoreApplication::processEvents();
}

std::unique_ptr<Alert> skipLikeAlert() {
  auto alert = std::make_unique<Alert>();
  alert->setAlertStyle(AlertStyle::warning);
  alert->setMessageText("Would you really like to skip?");
  alert->setInformativeText("We will try again next time.");
  alert->addButtonWithTitle("Skip for now");
  alert->addButtonWithTitle("Try again");
  alert->addButtonWithTitle("Later");
  return alert;
}

TEST(TerminalAlertTest, PrintsTextsAndNumberedButtons) {
  TerminalSession session;
  {
    auto alert = skipLikeAlert();
    session.type("2\n");
    EXPECT_EQ(alert->runModal(), 1001);
  }
  const std::string output = session.output();
  const auto message = output.find("Would you really like to skip?\n");
  const auto informative = output.find("We will try again next time.\n");
  const auto first = output.find("  1) Skip for now\n");
  const auto second = output.find("  2) Try again\n");
  const auto third = output.find("  3) Later\n");
  ASSERT_NE(message, std::string::npos) << output;
  EXPECT_LT(message, informative);
  EXPECT_LT(informative, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(third, std::string::npos);
  EXPECT_EQ(countOf(output, "Would you really like to skip?"), 1u);
}

TEST(TerminalAlertTest, AnswersPressTheRightButton) {
  struct Case {
    const char* input;
    bool endAfter;  // the input ends after the text
    long code;
    std::size_t complaints;  // answers that press nothing
  };
  const std::vector<Case> cases = {
      {"1\n", false, 1000, 0},
      {"3\n", false, 1002, 0},
      {"try again\n", false, 1001, 0},
      {"  TRY AGAIN \r\n", false, 1001, 0},  // any case, blanks and a CR around it
      {"skip FOR now\n", false, 1000, 0},
      {"4\nmaybe\n0\n2\n", false, 1001, 3},  // invalid answers, then a valid one
      {"99999999999999999999\nlater\n", false, 1002, 1},
      {"\n2\n", false, 1000, 0},  // an empty line presses the first button, as Return would
      {"", true, 1000, 0},        // end of input too
      {"nope\n", true, 1000, 1},  // an invalid answer, then the end
      {"3", true, 1002, 0},       // a last line without a line break still counts
  };
  for (const auto& c : cases) {
    TerminalSession session;
    {
      auto alert = skipLikeAlert();
      session.type(c.input);
      if (c.endAfter) session.endInput();
      EXPECT_EQ(alert->runModal(), c.code) << c.input;
    }
    const std::string output = session.output();
    EXPECT_EQ(countOf(output, "Please answer with a number from 1 to 3 or a button's title."),
              c.complaints)
        << c.input << "\n"
        << output;
  }
}

TEST(TerminalAlertTest, OneDialogAfterAnotherTakesTheAnswersInOrder) {
  TerminalSession session;
  session.type("3\n\nTry Again\n");
  session.endInput();
  std::vector<long> codes;
  for (int i = 0; i < 4; ++i) codes.push_back(skipLikeAlert()->runModal());
  EXPECT_EQ(codes, (std::vector<long>{1002, 1000, 1001, 1000}));
}

TEST(TerminalAlertTest, ReadsNoFurtherThanTheLineItNeeds) {
  // Whatever follows the answer stays on the input for whoever reads it next, a
  // relaunched installer included.
  TerminalSession session;
  session.type("maybe\n2\nhelp\nSkip for now\n");
  EXPECT_EQ(skipLikeAlert()->runModal(), 1001);
  EXPECT_EQ(session.unread(), "help\nSkip for now\n");
}

TEST(TerminalAlertTest, OneButtonAsksForReturn) {
  TerminalSession session;
  {
    Alert alert;
    alert.setMessageText("Thank you!");
    alert.addButtonWithTitle("OK");
    session.type("yes\n\n");
    EXPECT_EQ(alert.runModal(), 1000);
  }
  const std::string output = session.output();
  EXPECT_EQ(countOf(output, "Please press Return for \"OK\".\n"), 1u) << output;
  EXPECT_EQ(output.find("from 1 to 1"), std::string::npos) << output;
}

TEST(TerminalAlertTest, NamesTheLogOnceBeforeTheFirstDialog) {
  TerminalSession session;
  session.screen().setLogFile("/Users/tester/Library/Logs/qvdinstall.log");
  session.type("1\n1\n");
  skipLikeAlert()->runModal();
  skipLikeAlert()->runModal();
  const std::string output = session.output();
  const std::string named =
      "The installer writes its log to /Users/tester/Library/Logs/qvdinstall.log";
  EXPECT_EQ(output.find(named), 0u) << output;
  EXPECT_EQ(countOf(output, named), 1u) << output;
}

TEST(TerminalServicesTest, AnE_MailOrPrivacySettingsThatCannotBeOpenedAreTold) {
  const auto mail = URL::fromString("mailto:help%40example.com?subject=QV%20install&body=x");
  const auto settings = URL::fromString(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders");
  const auto other = URL::fromString("https://example.com/");
  struct Case {
    URL url;
    std::string told;  // when it cannot be opened
  };
  const std::vector<Case> cases = {
      {*mail,
       "\nThe e-mail could not be opened on this host (no xdg-open, or it failed to start).\n"
       "Please write to help@example.com.\n"},
      {*settings,
       "\nThe privacy settings could not be opened on this host (no xdg-open, or it failed to "
       "start).\nPlease open them yourself: " +
           settings->absoluteString() + "\n"},
      {*other, ""},  // nothing the installer opens: not told
  };
  for (const auto& c : cases) {
    for (const bool opens : {true, false}) {
      SCOPED_TRACE(c.url.absoluteString() + (opens ? " opens" : " does not open"));
      doubles::RecordingWorkspace workspace;
      workspace.openResult = opens;
      TerminalSession session(ProcessLauncher::shared(), workspace);
      EXPECT_EQ(session.workspace().openURL(c.url), opens);
      EXPECT_EQ(workspace.openedURLs, std::vector<URL>{c.url});
      EXPECT_EQ(session.output(), opens ? "" : c.told);
    }
  }
}

TEST(TerminalServicesTest, AFailedRelaunchSaysWhatHappenedAndThatTheInstallerWaits) {
  doubles::ResourceBundle bundle("/Nowhere", "/Applications/Quorvale Installer.app");
  ScopedOverride<Bundle> useBundle(bundle);
  doubles::RecordingLauncher launcher;
  launcher.failure = fileError(ENOENT, "/Applications/Quorvale Installer.app", false);
  TerminalSession session(launcher);
  const auto launch = [&session](const Task& task) {
    session.launcher().launch(task.executablePath(), task.arguments());
  };

  // Another program's failure is the caller's to tell.
  Task other;
  other.setExecutableURL(URL::fileURL("/usr/bin/true"));
  EXPECT_THROW(launch(other), PlatformError);
  EXPECT_EQ(session.output(), "");

  Task relaunch;
  relaunch.setExecutableURL(URL::fileURL("/usr/bin/open"));
  relaunch.setArguments({"/Applications/Quorvale Installer.app"});
  EXPECT_THROW(launch(relaunch), PlatformError);
  EXPECT_EQ(session.output(),
            "\nFailed to restart application: " + launcher.failure->description() +
                "\nThe installer now waits until it is ended (press Ctrl-C).\n");
}

TEST(TerminalServicesTest, EachTerminalTellsOnlyWhatFailedThroughItsOwnServices) {
  // A terminal puts nothing in place: the services in place stay, and a terminal made
  // after another forwards to the services it was given, not to the other's.
  doubles::RecordingWorkspace inPlace;
  doubles::RecordingLauncher launcherInPlace;
  ScopedOverride<Workspace> useWorkspace(inPlace);
  ScopedOverride<ProcessLauncher> useLauncher(launcherInPlace);
  doubles::RecordingWorkspace firstWorkspace;
  doubles::RecordingWorkspace secondWorkspace;
  firstWorkspace.openResult = false;
  secondWorkspace.openResult = false;
  doubles::RecordingLauncher secondLauncher;
  secondLauncher.failure = fileError(ENOENT, "/Applications/Quorvale Installer.app", false);
  const auto mail = URL::fromString("mailto:help%40example.com?subject=QV%20install");

  TerminalSession first(ProcessLauncher::shared(), firstWorkspace);
  TerminalSession second(secondLauncher, secondWorkspace);
  EXPECT_EQ(&Workspace::shared(), &inPlace);
  EXPECT_EQ(&ProcessLauncher::shared(), &launcherInPlace);
  EXPECT_FALSE(second.workspace().openURL(*mail));
  EXPECT_THROW(second.launcher().launch("/usr/bin/open", {"/Applications/Quorvale Installer.app"}),
               PlatformError);
  EXPECT_EQ(secondWorkspace.openedURLs, std::vector<URL>{*mail});
  EXPECT_EQ(secondLauncher.launches.size(), 1u);
  EXPECT_TRUE(firstWorkspace.openedURLs.empty());
  EXPECT_TRUE(inPlace.openedURLs.empty());
  EXPECT_TRUE(launcherInPlace.launches.empty());
  EXPECT_EQ(first.output(), "");
  const std::string told = second.output();
  EXPECT_NE(told.find("Please write to help@example.com.\n"), std::string::npos) << told;
  EXPECT_NE(told.find("Failed to restart application: "), std::string::npos) << told;
}

// A link of the kind the permission panel shows: a label with a tracking area asking
// for cursor updates; a press is recorded.
class LinkLabel : public TextField {
 public:
  void updateTrackingAreas() override {
    if (area_) removeTrackingArea(area_);
    area_ = std::make_shared<TrackingArea>(
        bounds(), kTrackingCursorUpdate | kTrackingActiveAlways | kTrackingInVisibleRect, this);
    addTrackingArea(area_);
  }
  void mouseDown(const Event& event) override {
    TextField::mouseDown(event);
    ++presses;
  }
  int presses = 0;

 private:
  std::shared_ptr<TrackingArea> area_;
};

// A floating panel with a text, a status line, a link and a button, as the permission
// panel has them.
struct PanelUnderTest {
  std::shared_ptr<Panel> panel;
  std::shared_ptr<LinkLabel> link;
  std::shared_ptr<Button> button;
  int cancels = 0;
  std::function<void()> onCancel;

  PanelUnderTest() {
    panel = std::make_shared<Panel>(makeRect(0, 0, 520, 240), kWindowStyleMaskTitled,
                                    BackingStoreType::buffered, false);
    panel->setFloatingPanel(true);
    auto body = TextField::wrappingLabelWithString("Please enable access to the folder.");
    auto status = TextField::labelWithString("Waiting for permissions...");
    AttributedString linkText("Need help? support@example.com");
    TextAttributes underlined;
    underlined.underlineStyle = kUnderlineStyleSingle;
    linkText.addAttributes(underlined, {0, 30});
    link = TextField::labelWithAttributedString<LinkLabel>(linkText);
    button = Button::buttonWithTitle("Cancel", {}, [this] {
      ++cancels;
      if (onCancel) onCancel();
    });
    auto bottom = StackView::stackViewWithViews({link, button});
    auto middle = StackView::stackViewWithViews({status, bottom});
    middle->setOrientation(UserInterfaceLayoutOrientation::vertical);
    auto outer = StackView::stackViewWithViews({body, middle});
    outer->setOrientation(UserInterfaceLayoutOrientation::vertical);
    panel->contentView()->addSubview(outer);
  }
  void show() {
    panel->center();
    panel->makeKeyAndOrderFront();
    panel->orderFrontRegardless();
  }
};

TEST(TerminalPanelTest, OrderedFrontPrintsItsTextsAndNumberedChoicesOnceAndAPrompt) {
  TerminalSession session;
  {
    PanelUnderTest ui;
    EXPECT_EQ(session.output(), "") << "a hidden panel prints nothing";
    ui.show();
    ui.panel->orderFrontRegardless();
    EXPECT_TRUE(ui.panel->isVisible());
  }
  // The link is a choice as the button is, in the order they stand.
  EXPECT_EQ(session.output(),
            "\nPlease enable access to the folder.\nWaiting for permissions...\n"
            "  1) Need help? support@example.com\n  2) Cancel\n> ");
}

TEST(TerminalPanelTest, EventLoopKeepsRunningWhileNoLineIsThere) {
  TerminalSession session;
  PanelUnderTest ui;
  ui.show();
  double now = 0;
  RunLoop loop([&] { return now; });
  auto driver = makeQtRunLoopDriver(loop);
  loop.setDriver(driver.get());
  int runLoopTicks = 0;
  loop.scheduledRepeatingTimer(1.0, [&](Timer&) { ++runLoopTicks; });
  int qtTicks = 0;
  QTimer qtTimer;
  QObject::connect(&qtTimer, &QTimer::timeout, [&] { ++qtTicks; });
  qtTimer.start(0);

  processEvents();  // nothing typed: returns without waiting for a line
  session.type("canc");
  processEvents();  // half a line: still nothing pressed, nothing waits
  now = 1.0;
  processEvents();
  EXPECT_GE(qtTicks, 3);
  EXPECT_EQ(runLoopTicks, 1);
  EXPECT_EQ(ui.cancels, 0);
  session.type("el\n");
  processEvents();
  EXPECT_EQ(ui.cancels, 1);
  loop.setDriver(nullptr);
}

TEST(TerminalPanelTest, LinesPressTheLinkAndTheButtonByNumberOrWord) {
  const std::string accepted = "Please answer with a number from 1 to 2, \"help\" or \"cancel\".\n";
  struct Case {
    const char* input;
    int cancels;
    int presses;
    std::size_t refused;  // answers that press nothing, each told what is accepted
  };
  const std::vector<Case> cases = {
      {"cancel\n", 1, 0, 0},
      {"2\n", 1, 0, 0},
      {"help\n", 0, 1, 0},
      {"1\n", 0, 1, 0},
      {"  HELP  \n", 0, 1, 0},
      {" 02 \n", 1, 0, 0},
      {"need\n", 0, 1, 0},  // any word of the link
      {"Cancel\nhelp\n2\n", 2, 1, 0},
      {"\nwhat\n", 0, 0, 1},  // empty lines are passed over, others are answered
      {"support\n", 0, 0, 1},
      {"0\n3\n99999999999999999999\n", 0, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TerminalSession session;
    PanelUnderTest ui;
    ui.show();
    session.type(c.input);
    processEvents();
    EXPECT_EQ(ui.cancels, c.cancels);
    EXPECT_EQ(ui.link->presses, c.presses);
    const std::string output = session.output();
    EXPECT_EQ(countOf(output, accepted), c.refused) << output;
    // Every answer is echoed after a prompt (the input is a pipe), and a prompt waits
    // for the next one.
    EXPECT_TRUE(output.ends_with("\n> ")) << output;
  }
}

TEST(TerminalPanelTest, AfterADialogItOpenedIsAnsweredThePanelWaitsAgain) {
  TerminalSession session;
  PanelUnderTest ui;
  std::vector<long> codes;
  ui.onCancel = [&] { codes.push_back(skipLikeAlert()->runModal()); };
  ui.show();
  session.type("cancel\n2\n");
  processEvents();
  processEvents();
  EXPECT_EQ(codes, std::vector<long>{1001});
  const std::string output = session.output();
  const std::string waitingAgain =
      "> 2\n\nThe installer goes on waiting for access.\n"
      "  1) Need help? support@example.com\n  2) Cancel\n> ";
  EXPECT_TRUE(output.ends_with(waitingAgain)) << output;
  EXPECT_EQ(countOf(output, "goes on waiting"), 1u) << output;
}

TEST(TerminalPanelTest, TheEndOfInputDuringADialogIsToldOnlyOnceTheProgramGoesOn) {
  // A dialog answered by the end of input may end the program (the success and error
  // dialogs do): only once the event loop runs again, with the panel still up, is the
  // waiting told.
  TerminalSession session;
  PanelUnderTest ui;
  ui.show();
  session.endInput();
  EXPECT_EQ(skipLikeAlert()->runModal(), 1000);
  const std::string ended = "Input has ended: the installer goes on waiting for access";
  EXPECT_EQ(countOf(session.output(), ended), 0u) << session.output();
  processEvents();
  EXPECT_EQ(countOf(session.output(), ended), 1u) << session.output();
  EXPECT_EQ(countOf(session.output(), "The installer goes on waiting for access."), 0u);
}

TEST(TerminalPanelTest, EndOfInputLeavesThePanelUpAndLaterDialogsTakeTheFirstButton) {
  TerminalSession session;
  PanelUnderTest ui;
  ui.show();
  session.type("help");  // the last line has no line break
  session.endInput();
  processEvents();
  processEvents();
  EXPECT_EQ(ui.link->presses, 1);
  EXPECT_TRUE(ui.panel->isVisible());
  EXPECT_EQ(skipLikeAlert()->runModal(), 1000);
  processEvents();
  // Said once, whoever met the end.
  EXPECT_EQ(countOf(session.output(),
                    "Input has ended: the installer goes on waiting for access "
                    "(press Ctrl-C to end it).\n"),
            1u)
      << session.output();
}

TEST(TerminalPanelTest, AnswersTypedAheadAreTakenInOrder) {
  TerminalSession session;
  PanelUnderTest ui;
  std::vector<long> codes;
  std::vector<std::string> events;
  ui.onCancel = [&] {
    events.push_back("cancel");
    codes.push_back(skipLikeAlert()->runModal());
  };
  ui.show();
  session.type("cancel\n2\nhelp\ncancel\nlater\n");
  processEvents();
  processEvents();
  EXPECT_EQ(codes, (std::vector<long>{1001, 1002}));
  EXPECT_EQ(ui.cancels, 2);
  EXPECT_EQ(ui.link->presses, 1);
  EXPECT_EQ(countOf(session.output(), "Please answer"), 0u) << session.output();
}

TEST(TerminalPanelTest, LinesReadAheadByADialogReachThePanelAfterIt) {
  // A dialog that opens while the panel is up (not from one of its lines) reads its
  // answer and, in the same read, the lines after it; those still reach the panel.
  TerminalSession session;
  PanelUnderTest ui;
  ui.show();
  session.type("1\nhelp\n");
  EXPECT_EQ(skipLikeAlert()->runModal(), 1000);
  processEvents();
  processEvents();
  EXPECT_EQ(ui.link->presses, 1);
}

TEST(TerminalPanelTest, AnOverlongAnswerIsToldAndReadAway) {
  TerminalSession session;
  PanelUnderTest ui;
  ui.show();
  const std::string overlong(100000, '2');
  // More than a pipe holds: typed beside the reading.
  std::thread typist([&] { session.type(overlong + "\n2\n" + overlong + "\ncancel\n"); });
  EXPECT_EQ(skipLikeAlert()->runModal(), 1001);  // the long line presses nothing
  // The panel's turn, while the rest is still being typed: as long as a loaded machine
  // may take.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ui.cancels == 0 && std::chrono::steady_clock::now() < deadline) {
    processEvents();
    poll(nullptr, 0, 1);
  }
  typist.join();
  EXPECT_EQ(ui.cancels, 1);
  const std::string output = session.output();
  EXPECT_EQ(countOf(output,
                    "That answer is longer than 4096 bytes; it was read to its end and "
                    "is not taken.\n"),
            2u)
      << output.substr(0, 2000);
  EXPECT_EQ(output.find("22222"), std::string::npos) << "not echoed";
  EXPECT_EQ(countOf(output, "Please answer"), 0u);
}

}  // namespace
}  // namespace qvd::platform
