// The permission panel, its link label, its keyboard, its draggable background and the
// windows' icon, on real widgets of Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Doubles/FixedProcessInfo.h"
#include "Doubles/QtInspection.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ScriptedApplication.h"
#include "Installer/AppDelegate.h"
#include "Installer/ClickableTextField.h"
#include "Installer/DraggableImageView.h"
#include "Installer/InstallerSettings.h"
#include "Installer/PermissionWindowController.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Graphics.h"

namespace qvd {

// Reaches the controller's views.
class PermissionWindowControllerTestAccess {
 public:
  explicit PermissionWindowControllerTestAccess(PermissionWindowController& controller)
      : controller_(controller) {}
  platform::TextField& bodyLabel() { return *controller_.bodyLabel_; }
  platform::TextField& statusLabel() { return *controller_.statusLabel_; }
  ClickableTextField& helpLabel() { return *controller_.helpLabel_; }
  platform::Button& button() { return *controller_.button_; }
  platform::ImageView& gifImageView() { return *controller_.gifImageView_; }
  platform::ImageView& logoImageView() { return *controller_.logoImageView_; }

 private:
  PermissionWindowController& controller_;
};

namespace {

using namespace testing_support;
using platform::Appearance;

using Fragment = doubles::LabelFragment;

std::vector<Fragment> fragmentsOf(QLabel* label) {
  return doubles::labelFragments(*label);
}

class PermissionPanel : public ::testing::Test {
 protected:
  void TearDown() override { platform::qtSetAppearance(Appearance::light); }

  sandbox::Sandbox sandbox;
};

TEST_F(PermissionPanel, IsBuiltHiddenAsAFloatingPanelOnEveryDesktop) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  ASSERT_EQ(controller->window(), controller->panel.get());
  platform::Panel& panel = *controller->panel;
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(controller->cancelDialogRunning);
  EXPECT_EQ(panel.titleVisibility(), platform::WindowTitleVisibility::hidden);
  EXPECT_TRUE(panel.titlebarAppearsTransparent());
  EXPECT_EQ(panel.styleMask(), 0x8001u);
  EXPECT_FALSE(panel.isReleasedWhenClosed());
  EXPECT_EQ(panel.level(), 3);
  EXPECT_EQ(panel.collectionBehavior(), 0x101u);
  EXPECT_FALSE(panel.hidesOnDeactivate());
  EXPECT_TRUE(panel.isFloatingPanel());

  QWidget* window = widgetOf(panel);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(PermissionPanel, LayoutHasTheSizesFontsAndMarginsOfItsDesign) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  settle();

  QWidget* window = widgetOf(*controller->panel);
  QWidget* content = widgetOf(*controller->panel->contentView());
  EXPECT_EQ(window->width(), 520);
  EXPECT_GE(window->height(), 240);
  EXPECT_EQ(content->geometry(), QRect(QPoint(0, 0), window->size()));

  // Header: the 64 x 64 logo, 12 points left of the wrapping text, centred with it.
  QWidget* logo = widgetOf(views.logoImageView());
  auto* body = static_cast<QLabel*>(widgetOf(views.bodyLabel()));
  const QRect logoRect = rectIn(logo, content);
  const QRect bodyRect = rectIn(body, content);
  EXPECT_EQ(logoRect.size(), QSize(64, 64));
  EXPECT_EQ(logoRect.left(), 20);
  EXPECT_EQ(logoRect.top(), std::min(logoRect.top(), bodyRect.top()));
  EXPECT_EQ(bodyRect.left(), logoRect.right() + 1 + 12);
  EXPECT_NEAR(logoRect.center().y(), bodyRect.center().y(), 1);
  EXPECT_EQ(std::min(logoRect.top(), bodyRect.top()), 20);  // top margin
  EXPECT_LE(bodyRect.right() + 1, 500);                     // right margin

  // Instruction text: exactly its two bold parts, all 14 points, wrapped, left-aligned.
  EXPECT_TRUE(body->wordWrap());
  EXPECT_TRUE(body->alignment().testFlag(Qt::AlignLeft));
  EXPECT_EQ(body->textInteractionFlags(), Qt::NoTextInteraction);
  std::vector<std::string> bold;
  std::string whole;
  for (const auto& fragment : fragmentsOf(body)) {
    whole += fragment.text;
    EXPECT_EQ(fragment.pixelSize, 14) << fragment.text;
    if (fragment.bold) bold.push_back(fragment.text);
  }
  EXPECT_EQ(whole,
            "To finalize the Quorvale for presentations installation, please enable access to "
            "'Files and Folders' - see example below. Settings should open automatically.");
  EXPECT_EQ(bold, (std::vector<std::string>{"Quorvale for presentations",
                                            "enable access to 'Files and Folders'"}));
  EXPECT_GT(body->height(), body->fontMetrics().height() * 2);  // it wraps onto more lines

  // Status line: bold 16 points in "QV_Red", centred across the panel.
  auto* status = static_cast<QLabel*>(widgetOf(views.statusLabel()));
  const auto statusFragments = fragmentsOf(status);
  ASSERT_EQ(statusFragments.size(), 1u);
  EXPECT_EQ(statusFragments[0].text, "Waiting for permissions...");
  EXPECT_TRUE(statusFragments[0].bold);
  EXPECT_EQ(statusFragments[0].pixelSize, 16);
  const auto red = platform::colorNamedIn("QV_Red #C62D3A #FF6B72", "QV_Red");
  EXPECT_EQ(views.statusLabel().textColor(), *platform::colorNamed("QV_Red"));
  EXPECT_TRUE(
      status->text().contains(QString::fromStdString(red->light.hex()), Qt::CaseInsensitive));
  EXPECT_EQ(status->textInteractionFlags(), Qt::NoTextInteraction);
  const QRect statusRect = rectIn(status, content);
  EXPECT_NEAR(statusRect.center().x(), content->width() / 2.0, 1);
  EXPECT_EQ(statusRect.top(), std::max(logoRect.bottom(), bodyRect.bottom()) + 1 + 10);

  // The picture: 400 points wide, aspect ratio kept (800 x 300 -> 400 x 150), centred,
  // 10 points below the status line.
  QWidget* gif = widgetOf(views.gifImageView());
  const QRect gifRect = rectIn(gif, content);
  EXPECT_EQ(gifRect.size(), QSize(400, 150));
  EXPECT_NEAR(gifRect.center().x(), content->width() / 2.0, 1);
  EXPECT_EQ(gifRect.top(), statusRect.bottom() + 1 + 10);

  // The help link at the left and "Cancel" at the right span 420 points together,
  // centred, 10 points below the picture, and 20 points above the bottom edge.
  QWidget* help = widgetOf(views.helpLabel());
  QWidget* cancel = widgetOf(views.button());
  const QRect helpRect = rectIn(help, content);
  const QRect cancelRect = rectIn(cancel, content);
  EXPECT_EQ(cancelRect.right() + 1 - helpRect.left(), 420);
  EXPECT_LT(helpRect.right(), cancelRect.left());
  EXPECT_NEAR((helpRect.left() + cancelRect.right() + 1) / 2.0, content->width() / 2.0, 1);
  EXPECT_NEAR(helpRect.center().y(), cancelRect.center().y(), 1);
  EXPECT_EQ(std::min(helpRect.top(), cancelRect.top()), gifRect.bottom() + 1 + 10);
  EXPECT_EQ(content->height() - (std::max(helpRect.bottom(), cancelRect.bottom()) + 1), 20);
  EXPECT_EQ(static_cast<QPushButton*>(cancel)->text(), "Cancel");
  auto* helpText = static_cast<QLabel*>(help);
  EXPECT_EQ(helpText->text().contains("underline"), true);
  EXPECT_EQ(views.helpLabel().stringValue(),
            std::string("Need help? ") + installer::kSupportAddress);
  const auto helpFragments = fragmentsOf(helpText);
  ASSERT_EQ(helpFragments.size(), 1u);
  EXPECT_EQ(helpFragments[0].pixelSize, 12);
  EXPECT_EQ(views.helpLabel().textColor(), platform::DynamicColor::systemBlue());
  EXPECT_FALSE(views.helpLabel().isSelectable());
}

TEST_F(PermissionPanel, PictureKeepsItsAspectRatioAt400PointsWide) {
  const struct {
    int width, height;
    QSize shown;
  } cases[] = {{800, 300, {400, 150}}, {200, 100, {400, 200}}, {1000, 1000, {400, 400}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    sandbox::Sandbox own;
    SandboxResources resources(own, {"LightMode.gif"},
                               {{"LightMode.gif", doubles::pngOfSize(c.width, c.height)}});
    auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
    PermissionWindowControllerTestAccess views(*controller);
    controller->panel->makeKeyAndOrderFront();
    settle();
    EXPECT_EQ(widgetOf(views.gifImageView())->size(), c.shown);
  }
}

TEST_F(PermissionPanel, PictureAndBackgroundFollowTheAppearance) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  controller->panel->makeKeyAndOrderFront();
  settle();
  QWidget* content = widgetOf(*controller->panel->contentView());
  const auto background = *platform::colorNamed("QV_Background");
  const auto pictureName = [&] {
    const auto& path = views.gifImageView().image()->path();
    return path.substr(path.rfind('/') + 1);
  };
  const auto shownBackground = [&] {
    return content->palette().color(QPalette::Window).name(QColor::HexRgb).toUpper().toStdString();
  };

  EXPECT_EQ(pictureName(), "LightMode.gif");
  EXPECT_TRUE(content->autoFillBackground());
  EXPECT_EQ(shownBackground(), background.light.hex());

  platform::qtSetAppearance(Appearance::dark);
  settle();
  EXPECT_EQ(pictureName(), "DarkMode.gif");
  EXPECT_EQ(shownBackground(), background.dark.hex());
  EXPECT_EQ(widgetOf(views.gifImageView())->size(), QSize(400, 150));
  EXPECT_TRUE(widgetOf(views.gifImageView())->isVisible());

  platform::qtSetAppearance(Appearance::light);
  settle();
  EXPECT_EQ(pictureName(), "LightMode.gif");
  EXPECT_EQ(shownBackground(), background.light.hex());
}

TEST_F(PermissionPanel, MissingPictureHidesTheViewForGoodAndALaterMissOnlyKeepsTheOldOne) {
  {
    // Missing at creation: hidden, and it stays hidden when dark finds a picture.
    SandboxResources resources(sandbox, {"LightMode.gif"});
    auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
    PermissionWindowControllerTestAccess views(*controller);
    controller->panel->makeKeyAndOrderFront();
    settle();
    EXPECT_TRUE(views.gifImageView().isHidden());
    EXPECT_FALSE(widgetOf(views.gifImageView())->isVisible());
    platform::qtSetAppearance(Appearance::dark);
    settle();
    ASSERT_TRUE(views.gifImageView().image());     // the dark picture is there now ...
    EXPECT_TRUE(views.gifImageView().isHidden());  // ... but the view stays hidden
    EXPECT_FALSE(widgetOf(views.gifImageView())->isVisible());
    platform::qtSetAppearance(Appearance::light);
  }
  {
    // Missing only at a later change: the earlier picture stays on screen.
    sandbox::Sandbox own;
    SandboxResources resources(own, {"DarkMode.gif"});
    auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
    PermissionWindowControllerTestAccess views(*controller);
    controller->panel->makeKeyAndOrderFront();
    settle();
    platform::qtSetAppearance(Appearance::dark);
    settle();
    ASSERT_TRUE(views.gifImageView().image());
    EXPECT_TRUE(views.gifImageView().image()->path().ends_with("/LightMode.gif"));
    EXPECT_TRUE(widgetOf(views.gifImageView())->isVisible());
    platform::qtSetAppearance(Appearance::light);
  }
  {
    // A picture file that cannot be read leaves no picture: hidden.
    sandbox::Sandbox own;
    SandboxResources resources(own, {"LightMode.gif"}, {{"LightMode.gif", "not a picture"}});
    auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
    PermissionWindowControllerTestAccess views(*controller);
    EXPECT_FALSE(views.gifImageView().image());
    EXPECT_TRUE(views.gifImageView().isHidden());
  }
}

TEST_F(PermissionPanel, WithoutLogoOrBackgroundColourThePanelStillBuilds) {
  SandboxResources resources(sandbox, {"Logo.png", "Colors.txt"});
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  controller->panel->makeKeyAndOrderFront();
  settle();
  QWidget* content = widgetOf(*controller->panel->contentView());
  // The header holds the instruction text alone, at the left margin.
  EXPECT_FALSE(views.logoImageView().image());
  EXPECT_EQ(views.logoImageView().superview(), nullptr);
  EXPECT_EQ(rectIn(widgetOf(views.bodyLabel()), content).left(), 20);
  EXPECT_FALSE(content->autoFillBackground());
}

TEST_F(PermissionPanel, HelpLinkOpensTheSupportEmailOnceOnThePress) {
  SandboxResources resources(sandbox);
  doubles::RecordingWorkspace workspace;
  platform::ScopedOverride<platform::Workspace> workspaceInPlace(workspace);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  controller->panel->makeKeyAndOrderFront();
  settle();

  QWidget* help = widgetOf(views.helpLabel());
  QTest::mousePress(help, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(workspace.openedURLs.size(), 1u);  // on the press, before any release
  QTest::mouseRelease(help, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(workspace.openedURLs.size(), 1u);
  const std::string url = workspace.openedURLs[0].absoluteString();
  EXPECT_TRUE(url.starts_with(std::string("mailto:") + installer::kSupportAddress + "?"));
  EXPECT_TRUE(url.ends_with("&body=")) << url;
  EXPECT_EQ(sandbox.logEntries(), std::vector<std::string>{url});

  // Without an action a press does only the label's own handling.
  views.helpLabel().onClick = nullptr;
  QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(workspace.openedURLs.size(), 1u);
}

TEST_F(PermissionPanel, LinkKeepsOneTrackingAreaAndShowsThePointingHandOverItOnly) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  ClickableTextField& link = views.helpLabel();
  controller->panel->makeKeyAndOrderFront();
  settle();

  const auto expectOneArea = [&] {
    ASSERT_EQ(link.trackingAreas().size(), 1u);
    const auto& area = link.trackingAreas().front();
    EXPECT_EQ(area->options(), 0x284u);
    EXPECT_EQ(area->owner(), &link);
    EXPECT_EQ(area->rect(), link.bounds());
  };
  expectOneArea();
  QWidget* help = widgetOf(link);
  help->resize(help->width() + 30, help->height());
  expectOneArea();

  // Moved into another window: still exactly one of its own.
  platform::Window other(platform::makeRect(0, 0, 300, 100), platform::kWindowStyleMaskTitled,
                         platform::BackingStoreType::buffered, false);
  auto moved = platform::TextField::labelWithString<ClickableTextField>("elsewhere");
  other.contentView()->addSubview(moved);
  ASSERT_EQ(moved->trackingAreas().size(), 1u);
  moved->setFrame(platform::makeRect(0, 0, 200, 30));
  ASSERT_EQ(moved->trackingAreas().size(), 1u);
  EXPECT_EQ(moved->trackingAreas().front()->rect(), platform::makeRect(0, 0, 200, 30));

  // The pointer comes over the link: the pointing hand, on the link only.
  QWidget* body = widgetOf(views.bodyLabel());
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), help->mapToGlobal(QPointF(3, 3)));
  QApplication::sendEvent(help, &enter);
  EXPECT_EQ(help->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_NE(body->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PermissionPanel, CloseRequestsLeaveThePanelOnScreen) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  settle();
  QWidget* window = widgetOf(*controller->panel);
  // What the window system's close button, Alt+F4 and WM_DELETE_WINDOW ask for.
  for (int request = 0; request < 2; ++request) {
    EXPECT_FALSE(window->close());
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(controller->panel->isVisible());
  }
}

int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

TEST_F(PermissionPanel, CancelShowsTheKeyboardFocusAndEscapePressesIt) {
  SandboxResources resources(sandbox);
  doubles::FixedProcessInfo system({27, 0, 0});
  platform::ScopedOverride<platform::ProcessInfo> systemInPlace(system);
  forgetSystemVersionFlagForTesting();
  doubles::ScriptedApplication application;
  platform::ScopedOverride<platform::Application> applicationInPlace(application);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  QWidget* window = widgetOf(*controller->panel);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* cancel = qobject_cast<QPushButton*>(widgetOf(views.button()));
  ASSERT_TRUE(cancel->hasFocus());

  // A ring along the button's edge while it holds the focus, in the accent's blue.
  const auto edge = [&] { return cancel->grab().toImage().pixelColor(1, cancel->height() / 2); };
  const QColor focused = edge();
  cancel->clearFocus();
  const QColor unfocused = edge();
  cancel->setFocus(Qt::ActiveWindowFocusReason);
  EXPECT_GT(colourDistance(focused, unfocused), 150);
  EXPECT_GT(focused.blue(), focused.red() + 100) << focused.name().toStdString();

  // Escape presses "Cancel": the skip dialog, with the flag raised while it is open.
  std::vector<bool> flagWhileOpen;
  application.whileOpen = [&](const doubles::DialogRecord&) {
    flagWhileOpen.push_back(controller->cancelDialogRunning);
  };
  application.answers = {platform::kAlertFirstButtonReturn + 1};  // "Try again"
  QTest::keyClick(cancel, Qt::Key_Escape);
  ASSERT_EQ(application.dialogs.size(), 1u);
  EXPECT_EQ(application.dialogs[0].buttons,
            (std::vector<std::string>{"Skip for now", "Try again"}));
  EXPECT_EQ(flagWhileOpen, std::vector<bool>{true});
  EXPECT_FALSE(controller->cancelDialogRunning);
  EXPECT_TRUE(controller->panel->isVisible());
  forgetSystemVersionFlagForTesting();
}

TEST_F(PermissionPanel, ThePanelAndTheDialogsCarryTheApplicationsLogo) {
  const QImage logo = QImage(QString::fromStdString(kSourceResources + "/Logo.png"))
                          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(logo.isNull());
  {
    SandboxResources resources(sandbox);
    auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
    platform::Alert alert;
    alert.addButtonWithTitle("OK");
    for (QWidget* window : {widgetOf(*controller->panel), widgetOf(alert.window())}) {
      const QIcon icon = window->windowIcon();
      ASSERT_FALSE(icon.isNull());
      EXPECT_EQ(icon.pixmap(logo.size()).toImage().convertToFormat(QImage::Format_ARGB32), logo);
    }
  }
  // Without the image the windows carry no icon of ours.
  sandbox::Sandbox own;
  SandboxResources without(own, {"Logo.png"});
  platform::Alert alert;
  EXPECT_TRUE(widgetOf(alert.window())->windowIcon().isNull());
}

TEST_F(PermissionPanel, PressAndDragOnTheBackgroundMovesThePanel) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  settle();
  QWidget* window = widgetOf(*controller->panel);
  QWidget* content = widgetOf(*controller->panel->contentView());
  const platform::Rect before = controller->panel->frame();
  const QPoint start(8, content->height() - 8);  // the background, off every control

  QTest::mousePress(content, Qt::LeftButton, {}, start);
  QTest::mouseMove(content, start + QPoint(30, 40));
  QTest::mouseRelease(content, Qt::LeftButton, {}, start + QPoint(30, 40));
  const platform::Rect after = controller->panel->frame();
  EXPECT_EQ(after.origin.x - before.origin.x, 30);
  EXPECT_EQ(after.origin.y - before.origin.y, -40);  // down the screen is down in y
  EXPECT_EQ(after.size, before.size);

  // After the release, moves leave the panel where it is.
  const QPoint resting = window->pos();
  QTest::mouseMove(content, start + QPoint(90, 90));
  EXPECT_EQ(window->pos(), resting);

  // So do a tap, and a press that moves less than the drag distance before its release.
  QTest::mouseClick(content, Qt::LeftButton, {}, start);
  QTest::mouseMove(content, start + QPoint(-40, -40));
  QTest::mousePress(content, Qt::LeftButton, {}, start);
  QTest::mouseMove(content, start + QPoint(2, 1));
  QTest::mouseRelease(content, Qt::LeftButton, {}, start + QPoint(2, 1));
  QTest::mouseMove(content, start + QPoint(60, 10));
  EXPECT_EQ(window->pos(), resting);
}

TEST_F(PermissionPanel, CancelRaisesTheFlagExactlyWhileTheSkipDialogIsOpen) {
  SandboxResources resources(sandbox);
  doubles::FixedProcessInfo system({27, 0, 0});
  platform::ScopedOverride<platform::ProcessInfo> systemInPlace(system);
  forgetSystemVersionFlagForTesting();
  doubles::ScriptedApplication application;
  platform::ScopedOverride<platform::Application> applicationInPlace(application);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  PermissionWindowControllerTestAccess views(*controller);
  controller->panel->makeKeyAndOrderFront();
  settle();

  std::vector<bool> flagWhileOpen;
  application.whileOpen = [&](const doubles::DialogRecord&) {
    flagWhileOpen.push_back(controller->cancelDialogRunning);
  };
  application.answers = {platform::kAlertFirstButtonReturn + 1};  // "Try again"
  QTest::mouseClick(widgetOf(views.button()), Qt::LeftButton);
  ASSERT_EQ(application.dialogs.size(), 1u);
  EXPECT_EQ(application.dialogs[0].buttons,
            (std::vector<std::string>{"Skip for now", "Try again"}));
  EXPECT_EQ(flagWhileOpen, std::vector<bool>{true});
  EXPECT_FALSE(controller->cancelDialogRunning);
  EXPECT_TRUE(controller->panel->isVisible());
  EXPECT_EQ(sandbox.logEntries(), std::vector<std::string>{"Try again"});

  // "Skip for now" ends the process with the flag still raised.
  application.answers = {platform::kAlertFirstButtonReturn};
  EXPECT_THROW(controller->buttonTapped(), doubles::Terminated);
  EXPECT_TRUE(controller->cancelDialogRunning);
  EXPECT_EQ(sandbox.logEntries(), (std::vector<std::string>{"Try again", "Skip for now"}));
  forgetSystemVersionFlagForTesting();
}

TEST_F(PermissionPanel, AppearanceCallbackAfterTheControllerIsGoneDoesNothing) {
  SandboxResources resources(sandbox);
  auto controller = PermissionWindowController::create(AppDelegate::showSkipAlert);
  // The panel outlives its controller here: its content view still holds the callback.
  std::shared_ptr<platform::Panel> panel = controller->panel;
  std::weak_ptr<PermissionWindowController> gone = controller;
  controller.reset();
  EXPECT_TRUE(gone.expired());
  platform::qtSetAppearance(Appearance::dark);
  settle();
  platform::qtSetAppearance(Appearance::light);
  SUCCEED();
}

TEST(DraggableImageView, PressAndDragMovesItsWindowAndOutsideAWindowDoesNothing) {
  platform::Window window(platform::makeRect(100, 100, 300, 300), platform::kWindowStyleMaskTitled,
                          platform::BackingStoreType::buffered, false);
  auto picture = std::make_shared<DraggableImageView>();
  picture->setFrame(platform::makeRect(0, 0, 120, 120));
  window.contentView()->addSubview(picture);
  window.makeKeyAndOrderFront();
  settle();
  const platform::Rect before = window.frame();
  QWidget* view = widgetOf(*picture);
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(view, QPoint(25, 5));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(25, 5));
  EXPECT_EQ(window.frame().origin.x - before.origin.x, 15);
  EXPECT_EQ(window.frame().origin.y - before.origin.y, 5);

  auto alone = std::make_shared<DraggableImageView>();
  platform::Event press;
  alone->mouseDown(press);  // no window: nothing happens
  EXPECT_EQ(alone->window(), nullptr);
}

}  // namespace
}  // namespace qvd
