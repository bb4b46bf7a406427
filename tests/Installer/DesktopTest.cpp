// The permission panel and the dialogs on a real X server with a window manager
// (openbox): close and minimise requests, desktops, a tap and a drag on the background,
// where a window is first mapped and where a dialog's frame lands, and the names task
// lists show. The windows are the installer's own, in this process; the window manager
// and the pointer are driven from outside, and every check waits for the window manager
// to have acted (see XDesktop.h). Positions and sizes the X server tells are the
// screen's pixels, the windows' are logical ones (twice as few each way in the "Scaled."
// run).
#include <gtest/gtest.h>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DesktopChecks.h"
#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"
#include "Platform/BuildSettings.h"
#include "Qt/QtApplication.h"
#include "UI/Alert.h"
#include "UI/Application.h"
#include "XDesktop.h"

namespace qvd {
namespace {

using namespace testing_support;

// Counts the events of a type (and a kind, when `matches` is given) that reach a
// window: its native window's, where Qt delivers what the window system sends first.
class Delivered : public QObject {
 public:
  Delivered(QWidget& window, QEvent::Type type, std::function<bool(QEvent&)> matches = {})
      : window_(window), type_(type), matches_(std::move(matches)) {
    qApp->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_.windowHandle() && event->type() == type_ &&
        (!matches_ || matches_(*event))) {
      ++count;
    }
    return false;
  }

 private:
  QWidget& window_;
  QEvent::Type type_;
  std::function<bool(QEvent&)> matches_;
};

class OnADesktop : public ::testing::Test {
 protected:
  // Waits until the window is on screen, managed and framed by the window manager.
  ::testing::AssertionResult shown(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    auto result = XDesktop::waitFor(
        [&] {
          return window.isVisible() && x.viewable(id) && x.managed(id) &&
                 x.values(id, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL).size() == 4;
        },
        "the window shown and managed");
    if (result) x.syncWithWindowManager();
    return result;
  }

  // Asks the window manager to make the window the active one, as a task bar does.
  ::testing::AssertionResult activate(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    x.request(id, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});
    return XDesktop::waitFor(
        [&] {
          return x.rootValues("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW) ==
                     std::vector<std::uint32_t>{id} &&
                 window.isActiveWindow();
        },
        "the window active");
  }

  void pointerTo(QPoint at) {
    x.xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())});
  }

  // Waits until a window that was minimised is back: mapped, in the normal state, and
  // not minimised as far as Qt knows.
  ::testing::AssertionResult back(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    return XDesktop::waitFor(
        [&] {
          const auto state = x.values(id, "WM_STATE", x.atom("WM_STATE"));
          return x.viewable(id) && !state.empty() && state[0] == 1 && !window.isMinimized();
        },
        "the window back");
  }

  // Ways a user minimises the focused window, or a given one.
  struct Minimising {
    const char* name;
    std::function<void(XDesktop&, xcb_window_t)> minimise;
  };
  static std::vector<Minimising> waysToMinimise() {
    return {
        {"WM_CHANGE_STATE, as xdotool windowminimize sends it",
         [](XDesktop& desktop, xcb_window_t id) {
           desktop.xdotool({"windowminimize", std::to_string(id)});
         }},
        {"the window manager's Iconify, as its title bar's button and its menu run it",
         [](XDesktop& desktop, xcb_window_t) {
           desktop.xdotool({"key", "alt+F9"});
         }},
    };
  }

  // Minimises the window, active, one way, and checks that the window manager did.
  ::testing::AssertionResult minimise(QWidget& window, const Minimising& way) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    if (auto active = activate(window); !active) return active;
    way.minimise(x, id);
    // The application has not run meanwhile: what it does about it comes after this.
    x.syncWithWindowManager();
    if (x.viewable(id)) return ::testing::AssertionFailure() << "not minimised";
    return ::testing::AssertionSuccess();
  }

  // The panel's Cancel: the skip dialog prepared and run modally as the flow runs it.
  // Once it is shown and managed, `whileSkipDialogOpen` (when set; it is used once) runs
  // with its window and answers whether it answered the dialog; otherwise "Try again"
  // is pressed. The codes of the answers are kept.
  void runSkipDialog() {
    platform::Alert alert;
    AlertDialogs::composeSkipAlert(alert);
    AlertDialogs(resources.services()).prepareAlert(alert);
    QWidget& dialog = *widgetOf(alert.window());
    auto* tryAgain = qobject_cast<QPushButton*>(widgetOf(*alert.buttons()[1]));
    const auto step = std::exchange(whileSkipDialogOpen, nullptr);
    QObject context;
    QTimer::singleShot(0, &context, [&] {
      bool answered = false;
      if (step) {
        const auto managed = shown(dialog);
        EXPECT_TRUE(managed);
        answered = managed && step(dialog);
      }
      if (!answered) tryAgain->click();
    });
    skipAnswers.push_back(platform::Application::shared().runModalForWindow(alert.window()));
  }

  // The panel brought up as the flow does, shown and managed; its Cancel runs the skip
  // dialog.
  std::shared_ptr<PermissionWindowController> showPanel() {
    auto controller =
        PermissionWindowController::create(resources.services(), [this] { runSkipDialog(); }, {});
    bringUp(*controller->panel);
    EXPECT_TRUE(shown(*widgetOf(*controller->panel)));
    return controller;
  }

  // Presses the panel's Cancel from the keyboard and waits for the skip dialog's answer.
  ::testing::AssertionResult cancelOnThePanel(QWidget& panel) {
    const std::size_t before = skipAnswers.size();
    if (auto active = activate(panel); !active) return active;
    x.xdotool({"key", "Escape"});
    return XDesktop::waitFor([&] { return skipAnswers.size() == before + 1; },
                             "the skip dialog answered");
  }

  // A tap on the window's background, moves with no button held, then a drag. The tap
  // (press and release) reaches the server before the application sees its press, as
  // a touchpad's tap does: a move asked of the window manager on the press would wait
  // for a release that has already happened, and the window would follow the pointer.
  void tapThenDrag(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    // A point of the background near the lower-left corner, off every control.
    const QRect rectangle = x.rectangle(id);
    const QPoint background = rectangle.bottomLeft() + QPoint(x.pixels(8), 1 - x.pixels(8));
    const QRect before = x.frame(id);
    Delivered releases(window, QEvent::MouseButtonRelease);
    pointerTo(background);
    x.xdotool({"mousedown", "1", "mouseup", "1"});
    ASSERT_TRUE(XDesktop::waitFor([&] { return releases.count == 1; }, "the tap seen"));
    XDesktop::syncApplication();  // what the application asked on the tap is with the server
    x.syncWithWindowManager();    // and the window manager has acted on it
    pointerTo(background + QPoint(120, 70));
    x.syncWithWindowManager();
    EXPECT_EQ(x.frame(id), before) << "the window followed the pointer after a tap";

    // A drag: once the pointer has gone the drag distance with the button held, the
    // window manager moves the window from there on.
    Delivered heldMoves(window, QEvent::MouseMove, [](QEvent& event) {
      return static_cast<QMouseEvent&>(event).buttons().testFlag(Qt::LeftButton);
    });
    pointerTo(background);
    x.xdotool({"mousedown", "1"});
    pointerTo(background + QPoint(0, 30));
    ASSERT_TRUE(XDesktop::waitFor([&] { return heldMoves.count > 0; }, "the drag seen"));
    XDesktop::syncApplication();
    x.syncWithWindowManager();
    pointerTo(background + QPoint(50, 90));
    x.syncWithWindowManager();
    EXPECT_EQ(x.frame(id), before.translated(50, 60));
    x.xdotool({"mouseup", "1"});
    x.syncWithWindowManager();
    pointerTo(background + QPoint(200, 150));
    x.syncWithWindowManager();
    EXPECT_EQ(x.frame(id), before.translated(50, 60)) << "the drag ended with the release";
  }

  XDesktop& x = XDesktop::current();
  sandbox::Sandbox sandbox;
  SandboxResources resources{sandbox};
  std::function<bool(QWidget&)> whileSkipDialogOpen;
  std::vector<long> skipAnswers;
};

TEST_F(OnADesktop, ThePanelOutlivesTheWindowSystemsCloseRequests) {
  int cancels = 0;
  auto controller =
      PermissionWindowController::create(resources.services(), [&] { ++cancels; }, {});
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  QWidget& window = *widgetOf(*controller->panel);
  ASSERT_TRUE(shown(window));
  ASSERT_TRUE(activate(window));
  const auto id = static_cast<xcb_window_t>(window.winId());

  Delivered closes(window, QEvent::Close);
  const struct {
    const char* name;
    std::function<void()> ask;
  } requests[] = {
      {"WM_DELETE_WINDOW, as a window manager's close button sends it",
       [&] {
         x.tell(id, "WM_PROTOCOLS", {x.atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
       }},
      {"Alt+F4",
       [&] {
         x.xdotool({"key", "alt+F4"});
         x.syncWithWindowManager();
       }},
  };
  int asked = 0;
  for (const auto& request : requests) {
    SCOPED_TRACE(request.name);
    request.ask();
    ++asked;
    ASSERT_TRUE(XDesktop::waitFor([&] { return closes.count == asked; }, "the request received"));
    XDesktop::syncApplication();
    x.syncWithWindowManager();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(controller->panel->isVisible());
    EXPECT_TRUE(x.viewable(id));
  }
  // And it still answers: Escape presses "Cancel".
  x.xdotool({"key", "Escape"});
  EXPECT_TRUE(XDesktop::waitFor([&] { return cancels == 1; }, "Cancel pressed"));
}

TEST_F(OnADesktop, ThePanelIsOnEveryDesktop) {
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  QWidget& window = *widgetOf(*controller->panel);
  ASSERT_TRUE(shown(window));
  const auto id = static_cast<xcb_window_t>(window.winId());
  EXPECT_EQ(x.values(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
            std::vector<std::uint32_t>{0xFFFFFFFF});
  for (const std::uint32_t desktop : {1u, 0u}) {
    x.request(x.root(), "_NET_CURRENT_DESKTOP", {desktop, XCB_CURRENT_TIME});
    ASSERT_TRUE(XDesktop::waitFor(
        [&] {
          return x.rootValues("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL) ==
                 std::vector<std::uint32_t>{desktop};
        },
        "desktop " + std::to_string(desktop)));
    x.syncWithWindowManager();
    EXPECT_TRUE(x.viewable(id)) << "on desktop " << desktop;
  }
}

TEST_F(OnADesktop, ATapLeavesThePanelWhereItIsAndADragMovesIt) {
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  QWidget& window = *widgetOf(*controller->panel);
  ASSERT_TRUE(shown(window));
  tapThenDrag(window);
}

TEST_F(OnADesktop, ATapLeavesTheErrorDialogWhereItIsAndADragMovesIt) {
  platform::Alert alert;
  AlertDialogs::composeErrorAlert(alert);
  AlertDialogs(resources.services()).prepareAlert(alert);
  QWidget& window = *widgetOf(alert.window());
  ASSERT_TRUE(shown(window));
  tapThenDrag(window);
}

TEST_F(OnADesktop, ADialogIsPlacedByItsFrameTitleBarIncluded) {
  const QPoint pointer(700, 400);  // logical
  pointerTo(QPoint(x.pixels(pointer.x()), x.pixels(pointer.y())));
  ASSERT_TRUE(XDesktop::waitFor([&] { return QCursor::pos() == pointer; }, "the pointer there"));
  platform::Alert alert;
  AlertDialogs::composeSkipAlert(alert);
  AlertDialogs(resources.services()).prepareAlert(alert);
  QWidget& window = *widgetOf(alert.window());
  ASSERT_TRUE(shown(window));
  const auto id = static_cast<xcb_window_t>(window.winId());

  ASSERT_GT(x.frame(id).height(), x.rectangle(id).height()) << "a title bar";
  const QRectF frame = x.logical(x.frame(id));
  // Centred across the visible area of the screen under the pointer, the frame's
  // centre 15 % of that area's height above its middle (Qt's y points down).
  const QRect visible = QGuiApplication::screenAt(pointer)->availableGeometry();
  EXPECT_NEAR(frame.center().x(), visible.x() + visible.width() / 2.0, 1);
  EXPECT_NEAR(frame.center().y(), visible.y() + visible.height() / 2.0 - 0.15 * visible.height(),
              1);
  // The window's own account of its frame is the window system's, once the toolkit has
  // heard where the window manager put the window (to the logical pixel).
  platform::Window& dialog = alert.window();
  const platform::Rect expected = platform::fromQtRect(
      static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y())),
      static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
  const auto near = [](const platform::Rect& a, const platform::Rect& b) {
    return std::abs(a.origin.x - b.origin.x) <= 1 && std::abs(a.origin.y - b.origin.y) <= 1 &&
           std::abs(a.size.width - b.size.width) <= 1 &&
           std::abs(a.size.height - b.size.height) <= 1;
  };
  EXPECT_TRUE(XDesktop::waitFor([&] { return near(dialog.frame(), expected); },
                                "the window's frame the window system's"));
}

TEST_F(OnADesktop, AWindowIsFirstMappedWhereItIsPlaced) {
  expectFirstMappedWherePlaced(x, resources, [this](QWidget& window) { return shown(window); });
}

TEST_F(OnADesktop, AWindowThatCannotBeMinimisedComesBackAtOnce) {
  auto controller = showPanel();
  QWidget& panel = *widgetOf(*controller->panel);
  const auto panelId = static_cast<xcb_window_t>(panel.winId());
  for (const auto& way : waysToMinimise()) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(minimise(panel, way));
    ASSERT_TRUE(back(panel));
  }

  // The skip dialog opened from the panel, minimised: back, the panel with it, and it
  // takes the keyboard again (Return presses its default button).
  whileSkipDialogOpen = [&](QWidget& dialog) {
    for (const auto& way : waysToMinimise()) {
      SCOPED_TRACE(way.name);
      const auto minimised = minimise(dialog, way);
      EXPECT_TRUE(minimised);
      if (!minimised) return false;
      const auto isBack = back(dialog);
      EXPECT_TRUE(isBack);
      if (!isBack) return false;
      EXPECT_TRUE(x.viewable(panelId));
    }
    const auto key = XDesktop::waitFor([&] { return dialog.isActiveWindow(); }, "the dialog key");
    EXPECT_TRUE(key);
    if (!key) return false;
    bool skipped = false;
    QObject watching;  // the watch ends with this step
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->text() == "Skip for now") {
        QObject::connect(button, &QPushButton::clicked, &watching, [&] { skipped = true; });
      }
    }
    x.xdotool({"key", "Return"});
    const auto pressed = XDesktop::waitFor([&] { return skipped; }, "Return pressed");
    EXPECT_TRUE(pressed);
    return static_cast<bool>(pressed);
  };
  ASSERT_TRUE(cancelOnThePanel(panel));
  EXPECT_EQ(skipAnswers.back(), platform::kAlertFirstButtonReturn);
  // And the panel still answers.
  ASSERT_TRUE(cancelOnThePanel(panel));
  EXPECT_EQ(skipAnswers.back(), platform::kAlertFirstButtonReturn + 1);
}

TEST_F(OnADesktop, ADialogOpenedFromThePanelGoesToEveryDesktopWithIt) {
  auto controller = showPanel();
  QWidget& panel = *widgetOf(*controller->panel);
  whileSkipDialogOpen = [&](QWidget& dialog) {
    for (const std::uint32_t desktop : {1u, 0u}) {
      x.request(x.root(), "_NET_CURRENT_DESKTOP", {desktop, XCB_CURRENT_TIME});
      EXPECT_TRUE(XDesktop::waitFor(
          [&] {
            return x.rootValues("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL) ==
                   std::vector<std::uint32_t>{desktop};
          },
          "desktop " + std::to_string(desktop)));
      x.syncWithWindowManager();
      EXPECT_TRUE(x.viewable(static_cast<xcb_window_t>(dialog.winId())))
          << "on desktop " << desktop;
      EXPECT_TRUE(x.viewable(static_cast<xcb_window_t>(panel.winId()))) << "on desktop " << desktop;
    }
    return false;
  };
  ASSERT_TRUE(cancelOnThePanel(panel));
  EXPECT_EQ(skipAnswers, std::vector<long>{platform::kAlertFirstButtonReturn + 1});
}

TEST_F(OnADesktop, TaskListsShowTheApplicationsName) {
  auto controller = showPanel();
  QWidget& panel = *widgetOf(*controller->panel);
  // The name the window manager shows for a window (in Alt+Tab's list, for one).
  const auto shownName = [&](QWidget& window) {
    return x.text(static_cast<xcb_window_t>(window.winId()), "_NET_WM_VISIBLE_NAME");
  };
  EXPECT_EQ(shownName(panel), std::optional<std::string>(platform::build::kBundleName));
  whileSkipDialogOpen = [&](QWidget& dialog) {
    EXPECT_EQ(shownName(dialog), std::optional<std::string>(platform::build::kBundleName));
    return false;
  };
  ASSERT_TRUE(cancelOnThePanel(panel));
}

}  // namespace
}  // namespace qvd
