// The permission panel as the flow builds it, its link label, its keyboard, its draggable
// background and the windows' icon, on real widgets of Qt's offscreen platform. The panel
// is read through what it shows: its widgets, found by their texts, and the views of its
// window, found by what they are.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "DelegateFixture.h"
#include "Doubles/QtInspection.h"
#include "Installer/AlertDialogs.h"
#include "Installer/ClickableTextField.h"
#include "Installer/DraggableImageView.h"
#include "Installer/PermissionWindowController.h"
#include "InstallerSteps/InstallerSettings.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"
#include "Platform/URL.h"
#include "UI/Alert.h"
#include "UI/Graphics.h"

namespace qvd {
namespace {

using namespace testing_support;
using platform::Appearance;

using Fragment = doubles::LabelFragment;

std::vector<Fragment> fragmentsOf(QLabel* label) {
  return doubles::labelFragments(*label);
}

// The panel as its user meets it: the window and its content, the texts and the button
// found among the window's widgets by what they show, and the pictures and the link
// found among the content's views by what they are.
struct ShownPanel {
  QWidget* window = nullptr;
  QWidget* content = nullptr;
  QLabel* body = nullptr;    // the instruction text
  QLabel* status = nullptr;  // the status line
  QLabel* help = nullptr;    // the help link
  QPushButton* cancel = nullptr;
  ClickableTextField* link = nullptr;      // the help link's view
  platform::ImageView* logo = nullptr;     // the view that shows the logo, if any
  platform::ImageView* picture = nullptr;  // the example picture's view
  int otherPictureViews = 0;               // image views beside these two

  QWidget* pictureWidget() const { return widgetOf(*picture); }
  // The file name of the example picture shown; empty without one.
  std::string pictureName() const {
    if (!picture->image()) return "";
    const std::string& path = picture->image()->path();
    return path.substr(path.rfind('/') + 1);
  }
};

void collectViews(platform::View& view, ShownPanel& shown) {
  if (auto* link = dynamic_cast<ClickableTextField*>(&view)) shown.link = link;
  if (auto* image = dynamic_cast<platform::ImageView*>(&view)) {
    if (image->image() && image->image()->path().ends_with("/Logo.png")) {
      shown.logo = image;
    } else if (shown.picture == nullptr) {
      shown.picture = image;
    } else {
      ++shown.otherPictureViews;
    }
  }
  for (const auto& subview : view.subviews()) collectViews(*subview, shown);
}

::testing::AssertionResult find(platform::Window& panel, ShownPanel& shown) {
  shown = ShownPanel{};
  shown.window = widgetOf(panel);
  if (shown.window == nullptr || panel.contentView() == nullptr) {
    return ::testing::AssertionFailure() << "no window with a content view";
  }
  shown.content = widgetOf(*panel.contentView());
  for (QLabel* label : shown.window->findChildren<QLabel*>()) {
    std::string text;
    doubles::labelFragments(*label, &text);
    if (text.starts_with("To finalize")) shown.body = label;
    if (text == "Waiting for permissions...") shown.status = label;
    if (text.starts_with("Need help?")) shown.help = label;
  }
  for (QPushButton* button : shown.window->findChildren<QPushButton*>()) {
    if (button->text() == "Cancel") shown.cancel = button;
  }
  collectViews(*panel.contentView(), shown);
  if (shown.body == nullptr || shown.status == nullptr || shown.help == nullptr ||
      shown.cancel == nullptr || shown.link == nullptr || shown.picture == nullptr) {
    return ::testing::AssertionFailure() << "a text, the button, the link or the picture missing";
  }
  if (shown.otherPictureViews != 0) {
    return ::testing::AssertionFailure() << shown.otherPictureViews << " image views too many";
  }
  if (widgetOf(*shown.link) != shown.help) {
    return ::testing::AssertionFailure() << "the help link is not the link's view";
  }
  return ::testing::AssertionSuccess();
}

// The panel as the installer builds it: made from the fixture's services (its resources
// in the sandbox's bundle, handed in and nowhere else) with the real dialogs, answered by
// the scripted application.
class PermissionPanel : public DelegateFixture {
 protected:
  ~PermissionPanel() override { platform::qtSetAppearance(Appearance::light); }

  // A new panel, hidden.
  PermissionWindowController& makePanel() {
    controller_.reset();
    controller_ = PermissionWindowController::create(services, dialogs);
    return *controller_;
  }

  // A new panel, ordered front and settled, as its user meets it.
  ::testing::AssertionResult showPanel(ShownPanel& shown) {
    PermissionWindowController& controller = makePanel();
    controller.panel->makeKeyAndOrderFront();
    settle();
    return find(*controller.panel, shown);
  }

  // Cancel pressed by `press`, the skip dialog answered "Try again": the dialog opens with the
  // flag raised, and the flag is lowered again with the panel still up.
  void cancelThenTryAgain(PermissionWindowController& controller,
                          const std::function<void()>& press) {
    std::vector<bool> flagWhileOpen;
    application.whileOpen = [&](const doubles::DialogRecord&) {
      flagWhileOpen.push_back(controller.cancelDialogRunning);
    };
    application.answers = {platform::kAlertFirstButtonReturn + 1};  // "Try again"
    press();
    application.whileOpen = nullptr;  // it watched this step's flag only
    ASSERT_EQ(application.dialogs.size(), 1u);
    EXPECT_EQ(application.dialogs[0].buttons,
              (std::vector<std::string>{"Skip for now", "Try again"}));
    EXPECT_EQ(flagWhileOpen, std::vector<bool>{true});
    EXPECT_FALSE(controller.cancelDialogRunning);
    EXPECT_TRUE(controller.panel->isVisible());
  }

  // The bundle's resources, changed before the panel is made.
  void removeResource(const std::string& name) {
    std::filesystem::remove(sandbox.host(kResources + "/" + name));
  }
  void putResource(const std::string& name, const std::string& contents) {
    sandbox.writeFile(kResources + "/" + name, contents);
  }
  void restoreResource(const std::string& name) {
    std::filesystem::copy_file(kSourceResources + "/" + name, sandbox.host(kResources + "/" + name),
                               std::filesystem::copy_options::overwrite_existing);
  }

  AlertDialogs dialogs{services};
  std::shared_ptr<PermissionWindowController> controller_;
};

TEST_F(PermissionPanel, IsBuiltHiddenFloatsAboveOtherWindowsAndCannotBeClosedOrResized) {
  PermissionWindowController& controller = makePanel();
  ASSERT_EQ(controller.window(), controller.panel.get());
  platform::Panel& panel = *controller.panel;
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(controller.cancelDialogRunning);

  // A tool window without a title bar that stays above the others.
  QWidget* window = widgetOf(panel);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  // The wishes that no window system here takes from it (every desktop where there are
  // none, beside full-screen windows, shown while another application is active) are
  // kept on the panel; the desktop tests see it on every desktop of X11.
  EXPECT_EQ(panel.collectionBehavior(), platform::kWindowCollectionBehaviorCanJoinAllSpaces |
                                            platform::kWindowCollectionBehaviorFullScreenAuxiliary);
  EXPECT_FALSE(panel.hidesOnDeactivate());

  panel.center();
  panel.makeKeyAndOrderFront();
  settle();
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // no size but its own
  // What the window system's close button, Alt+F4 and WM_DELETE_WINDOW ask for.
  for (int request = 0; request < 2; ++request) {
    EXPECT_FALSE(window->close());
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(panel.isVisible());
  }
}

TEST_F(PermissionPanel, ShowsItsTextsWithTheirBoldPartsTheStatusInRedAndTheLink) {
  ShownPanel shown;
  ASSERT_TRUE(showPanel(shown));

  // Instruction text: exactly its two bold parts, all 14 points, wrapped, left-aligned.
  QLabel* body = shown.body;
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

  // Status line: bold 16 points in "QV_Red".
  const auto statusFragments = fragmentsOf(shown.status);
  ASSERT_EQ(statusFragments.size(), 1u);
  EXPECT_EQ(statusFragments[0].text, "Waiting for permissions...");
  EXPECT_TRUE(statusFragments[0].bold);
  EXPECT_EQ(statusFragments[0].pixelSize, 16);
  const auto red = platform::colorNamedIn("QV_Red #C62D3A #FF6B72", "QV_Red");
  EXPECT_TRUE(
      shown.status->text().contains(QString::fromStdString(red->light.hex()), Qt::CaseInsensitive));
  EXPECT_EQ(shown.status->textInteractionFlags(), Qt::NoTextInteraction);

  // The help link: the support address, underlined, 12 points, in the system's blue,
  // beside "Cancel".
  EXPECT_EQ(shown.cancel->text(), "Cancel");
  std::string helpText;
  const auto helpFragments = doubles::labelFragments(*shown.help, &helpText);
  EXPECT_EQ(helpText, std::string("Need help? ") + installer::kSupportAddress);
  ASSERT_EQ(helpFragments.size(), 1u);
  EXPECT_TRUE(helpFragments[0].underlined);
  EXPECT_EQ(helpFragments[0].pixelSize, 12);
  EXPECT_EQ(helpFragments[0].color.name(QColor::HexRgb).toUpper().toStdString(),
            platform::DynamicColor::systemBlue().light.hex());
  EXPECT_EQ(shown.help->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST_F(PermissionPanel, LayoutHasTheSizesAndMarginsOfItsDesign) {
  PermissionWindowController& controller = makePanel();
  controller.panel->center();
  controller.panel->makeKeyAndOrderFront();
  settle();
  ShownPanel shown;
  ASSERT_TRUE(find(*controller.panel, shown));

  QWidget* window = shown.window;
  QWidget* content = shown.content;
  EXPECT_EQ(window->width(), 520);
  EXPECT_GE(window->height(), 240);
  EXPECT_EQ(content->geometry(), QRect(QPoint(0, 0), window->size()));

  // Header: the 64 x 64 logo, 12 points left of the wrapping text, centred with it.
  ASSERT_NE(shown.logo, nullptr);
  const QRect logoRect = rectIn(widgetOf(*shown.logo), content);
  const QRect bodyRect = rectIn(shown.body, content);
  EXPECT_EQ(logoRect.size(), QSize(64, 64));
  EXPECT_EQ(logoRect.left(), 20);
  EXPECT_EQ(logoRect.top(), std::min(logoRect.top(), bodyRect.top()));
  EXPECT_EQ(bodyRect.left(), logoRect.right() + 1 + 12);
  EXPECT_NEAR(logoRect.center().y(), bodyRect.center().y(), 1);
  EXPECT_EQ(std::min(logoRect.top(), bodyRect.top()), 20);  // top margin
  EXPECT_LE(bodyRect.right() + 1, 500);                     // right margin

  // Status line: centred across the panel, 10 points below the header.
  const QRect statusRect = rectIn(shown.status, content);
  EXPECT_NEAR(statusRect.center().x(), content->width() / 2.0, 1);
  EXPECT_EQ(statusRect.top(), std::max(logoRect.bottom(), bodyRect.bottom()) + 1 + 10);

  // The picture: 400 points wide, aspect ratio kept (800 x 300 -> 400 x 150), centred,
  // 10 points below the status line.
  const QRect gifRect = rectIn(shown.pictureWidget(), content);
  EXPECT_EQ(gifRect.size(), QSize(400, 150));
  EXPECT_NEAR(gifRect.center().x(), content->width() / 2.0, 1);
  EXPECT_EQ(gifRect.top(), statusRect.bottom() + 1 + 10);

  // The help link at the left and "Cancel" at the right span 420 points together,
  // centred, 10 points below the picture, and 20 points above the bottom edge.
  const QRect helpRect = rectIn(shown.help, content);
  const QRect cancelRect = rectIn(shown.cancel, content);
  EXPECT_EQ(cancelRect.right() + 1 - helpRect.left(), 420);
  EXPECT_LT(helpRect.right(), cancelRect.left());
  EXPECT_NEAR((helpRect.left() + cancelRect.right() + 1) / 2.0, content->width() / 2.0, 1);
  EXPECT_NEAR(helpRect.center().y(), cancelRect.center().y(), 1);
  EXPECT_EQ(std::min(helpRect.top(), cancelRect.top()), gifRect.bottom() + 1 + 10);
  EXPECT_EQ(content->height() - (std::max(helpRect.bottom(), cancelRect.bottom()) + 1), 20);
}

TEST_F(PermissionPanel, PictureKeepsItsAspectRatioAt400PointsWide) {
  const struct {
    int width, height;
    QSize shown;
  } cases[] = {{800, 300, {400, 150}}, {200, 100, {400, 200}}, {1000, 1000, {400, 400}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    putResource("LightMode.gif", doubles::pngOfSize(c.width, c.height));
    ShownPanel shown;
    ASSERT_TRUE(showPanel(shown));
    EXPECT_EQ(shown.pictureWidget()->size(), c.shown);
  }
}

TEST_F(PermissionPanel, PictureStatusAndBackgroundFollowTheAppearance) {
  ShownPanel shown;
  ASSERT_TRUE(showPanel(shown));
  QWidget* content = shown.content;
  const auto background = *platform::colorNamedIn("QV_Background #F7F7F8 #2B2B2E", "QV_Background");
  const auto red = *platform::colorNamedIn("QV_Red #C62D3A #FF6B72", "QV_Red");
  const auto shownBackground = [&] {
    return content->palette().color(QPalette::Window).name(QColor::HexRgb).toUpper().toStdString();
  };
  const auto shownStatusColour = [&] {
    const auto fragments = fragmentsOf(shown.status);
    return fragments.empty() ? std::string()
                             : fragments[0].color.name(QColor::HexRgb).toUpper().toStdString();
  };

  EXPECT_EQ(shown.pictureName(), "LightMode.gif");
  EXPECT_TRUE(content->autoFillBackground());
  EXPECT_EQ(shownBackground(), background.light.hex());
  EXPECT_EQ(shownStatusColour(), red.light.hex());

  platform::qtSetAppearance(Appearance::dark);
  settle();
  EXPECT_EQ(shown.pictureName(), "DarkMode.gif");
  EXPECT_EQ(shownBackground(), background.dark.hex());
  EXPECT_EQ(shownStatusColour(), red.dark.hex());
  EXPECT_EQ(shown.pictureWidget()->size(), QSize(400, 150));
  EXPECT_TRUE(shown.pictureWidget()->isVisible());

  platform::qtSetAppearance(Appearance::light);
  settle();
  EXPECT_EQ(shown.pictureName(), "LightMode.gif");
  EXPECT_EQ(shownBackground(), background.light.hex());
}

TEST_F(PermissionPanel, MissingPictureHidesTheViewForGoodAndALaterMissOnlyKeepsTheOldOne) {
  ShownPanel shown;
  {
    // Missing at creation: hidden, and it stays hidden when dark finds a picture.
    removeResource("LightMode.gif");
    PermissionWindowController& controller = makePanel();
    controller.panel->makeKeyAndOrderFront();
    settle();
    ASSERT_TRUE(find(*controller.panel, shown));
    EXPECT_TRUE(shown.picture->isHidden());
    EXPECT_FALSE(shown.pictureWidget()->isVisible());
    platform::qtSetAppearance(Appearance::dark);
    settle();
    ASSERT_TRUE(shown.picture->image());     // the dark picture is there now ...
    EXPECT_TRUE(shown.picture->isHidden());  // ... but the view stays hidden
    EXPECT_FALSE(shown.pictureWidget()->isVisible());
    platform::qtSetAppearance(Appearance::light);
  }
  {
    // Missing only at a later change: the earlier picture stays on screen.
    restoreResource("LightMode.gif");
    removeResource("DarkMode.gif");
    PermissionWindowController& controller = makePanel();
    controller.panel->makeKeyAndOrderFront();
    settle();
    ASSERT_TRUE(find(*controller.panel, shown));
    platform::qtSetAppearance(Appearance::dark);
    settle();
    ASSERT_TRUE(shown.picture->image());
    EXPECT_TRUE(shown.picture->image()->path().ends_with("/LightMode.gif"));
    EXPECT_TRUE(shown.pictureWidget()->isVisible());
    platform::qtSetAppearance(Appearance::light);
  }
  {
    // A picture file that cannot be read leaves no picture: hidden.
    putResource("LightMode.gif", "not a picture");
    PermissionWindowController& controller = makePanel();
    ASSERT_TRUE(find(*controller.panel, shown));
    EXPECT_FALSE(shown.picture->image());
    EXPECT_TRUE(shown.picture->isHidden());
  }
}

TEST_F(PermissionPanel, WithoutLogoOrBackgroundColourThePanelStillBuilds) {
  removeResource("Logo.png");
  removeResource("Colors.txt");
  ShownPanel shown;
  ASSERT_TRUE(showPanel(shown));  // and no image view but the picture's
  // The header holds the instruction text alone, at the left margin.
  EXPECT_EQ(shown.logo, nullptr);
  EXPECT_EQ(rectIn(shown.body, shown.content).left(), 20);
  EXPECT_FALSE(shown.content->autoFillBackground());
}

TEST_F(PermissionPanel, HelpLinkOpensTheSupportEmailOnceOnThePress) {
  ShownPanel shown;
  ASSERT_TRUE(showPanel(shown));

  QTest::mousePress(shown.help, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(workspace.openedURLs.size(), 1u);  // on the press, before any release
  QTest::mouseRelease(shown.help, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(workspace.openedURLs.size(), 1u);
  const std::string url = workspace.openedURLs[0].absoluteString();
  EXPECT_TRUE(url.starts_with(std::string("mailto:") + installer::kSupportAddress + "?"));
  EXPECT_TRUE(url.ends_with("&body=")) << url;
  // The subject names the system that the flow's services report.
  EXPECT_EQ(platform::percentDecode(url).value_or(""),
            std::string("mailto:") + installer::kSupportAddress +
                "?subject=QV install issues macOS 27.0.0&body=");
  EXPECT_EQ(sandbox.logEntries(), std::vector<std::string>{url});

  // Without an action a press does only the label's own handling.
  shown.link->onClick = nullptr;
  QTest::mouseClick(shown.help, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(workspace.openedURLs.size(), 1u);
}

TEST_F(PermissionPanel, LinkKeepsOneTrackingAreaAndShowsThePointingHandOverItOnly) {
  ShownPanel shown;
  ASSERT_TRUE(showPanel(shown));
  ClickableTextField& link = *shown.link;

  const auto expectOneArea = [&] {
    ASSERT_EQ(link.trackingAreas().size(), 1u);
    const auto& area = link.trackingAreas().front();
    EXPECT_EQ(area->options(), 0x284u);
    EXPECT_EQ(area->owner(), &link);
    EXPECT_EQ(area->rect(), link.bounds());
  };
  expectOneArea();
  QWidget* help = shown.help;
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
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), help->mapToGlobal(QPointF(3, 3)));
  QApplication::sendEvent(help, &enter);
  EXPECT_EQ(help->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_NE(shown.body->cursor().shape(), Qt::PointingHandCursor);
}

int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

TEST_F(PermissionPanel, CancelShowsTheKeyboardFocusAndEscapePressesIt) {
  PermissionWindowController& controller = makePanel();
  controller.panel->center();
  controller.panel->makeKeyAndOrderFront();
  settle();
  ASSERT_TRUE(QTest::qWaitForWindowActive(widgetOf(*controller.panel)));
  ShownPanel shown;
  ASSERT_TRUE(find(*controller.panel, shown));
  QPushButton* cancel = shown.cancel;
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
  cancelThenTryAgain(controller, [&] { QTest::keyClick(cancel, Qt::Key_Escape); });
}

TEST_F(PermissionPanel, TabReachesTheHelpLinkWhichReturnAndSpaceOpen) {
  PermissionWindowController& controller = makePanel();
  controller.panel->center();
  controller.panel->makeKeyAndOrderFront();
  settle();
  ASSERT_TRUE(QTest::qWaitForWindowActive(widgetOf(*controller.panel)));
  ShownPanel shown;
  ASSERT_TRUE(find(*controller.panel, shown));
  const auto typed = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  };

  // The keyboard's first stop is "Cancel"; Tab goes on to the link and back.
  ASSERT_TRUE(shown.cancel->hasFocus());
  const auto edge = [&] {
    return shown.help->grab().toImage().pixelColor(1, shown.help->height() / 2);
  };
  const QColor unfocused = edge();
  typed(Qt::Key_Tab);
  ASSERT_TRUE(shown.help->hasFocus());
  // A ring along the link's edge, in the accent's blue, as the buttons have.
  const QColor focused = edge();
  EXPECT_GT(colourDistance(focused, unfocused), 150);
  EXPECT_GT(focused.blue(), focused.red() + 100) << focused.name().toStdString();
  typed(Qt::Key_Tab);
  EXPECT_TRUE(shown.cancel->hasFocus());
  typed(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_TRUE(shown.help->hasFocus());

  // Return and Space open the support e-mail, once each, as a press does.
  typed(Qt::Key_Return);
  EXPECT_EQ(workspace.openedURLs.size(), 1u);
  typed(Qt::Key_Space);
  ASSERT_EQ(workspace.openedURLs.size(), 2u);
  EXPECT_TRUE(workspace.openedURLs[1].absoluteString().starts_with(
      std::string("mailto:") + installer::kSupportAddress + "?"));
  // Other keys are the panel's: Escape presses "Cancel".
  cancelThenTryAgain(controller, [&] { typed(Qt::Key_Escape); });
}

TEST_F(PermissionPanel, ThePanelAndTheDialogsCarryTheApplicationsLogo) {
  const QImage logo = QImage(QString::fromStdString(kSourceResources + "/Logo.png"))
                          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(logo.isNull());
  {
    // The windows' icon is the application's, set from the bundle as `main` sets it.
    SandboxResources resources(sandbox);
    PermissionWindowController& controller = makePanel();
    platform::Alert alert;
    alert.addButtonWithTitle("OK");
    for (QWidget* window : {widgetOf(*controller.panel), widgetOf(alert.window())}) {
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
  PermissionWindowController& controller = makePanel();
  controller.panel->center();
  controller.panel->makeKeyAndOrderFront();
  settle();
  QWidget* window = widgetOf(*controller.panel);
  QWidget* content = widgetOf(*controller.panel->contentView());
  const platform::Rect before = controller.panel->frame();
  const QPoint start(8, content->height() - 8);  // the background, off every control

  QTest::mousePress(content, Qt::LeftButton, {}, start);
  QTest::mouseMove(content, start + QPoint(30, 40));
  QTest::mouseRelease(content, Qt::LeftButton, {}, start + QPoint(30, 40));
  const platform::Rect after = controller.panel->frame();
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
  ShownPanel shown;
  ASSERT_TRUE(showPanel(shown));
  PermissionWindowController& controller = *controller_;

  cancelThenTryAgain(controller, [&] { QTest::mouseClick(shown.cancel, Qt::LeftButton); });
  if (HasFatalFailure()) return;
  EXPECT_EQ(sandbox.logEntries(), std::vector<std::string>{"Try again"});

  // "Skip for now" ends the process with the flag still raised.
  application.answers = {platform::kAlertFirstButtonReturn};
  EXPECT_THROW(controller.buttonTapped(), doubles::Terminated);
  EXPECT_TRUE(controller.cancelDialogRunning);
  EXPECT_EQ(sandbox.logEntries(), (std::vector<std::string>{"Try again", "Skip for now"}));
}

TEST_F(PermissionPanel, AppearanceCallbackAfterTheControllerIsGoneDoesNothing) {
  PermissionWindowController& controller = makePanel();
  // The panel outlives its controller here: its content view still holds the callback.
  std::shared_ptr<platform::Panel> panel = controller.panel;
  std::weak_ptr<PermissionWindowController> gone = controller.weak_from_this();
  controller_.reset();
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
