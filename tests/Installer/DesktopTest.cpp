// The permission panel and the dialogs on a real X server with a window manager
// (openbox): close requests, desktops, a tap and a drag on the background, and where a
// dialog's frame lands. The windows are the installer's own, in this process; the
// window manager and the pointer are driven from outside, and every check waits for
// the window manager to have acted (see XDesktop.h).
#include <gtest/gtest.h>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"
#include "Platform/Qt/QtApplication.h"
#include "Platform/UI/Alert.h"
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

  // A tap on the window's background, moves with no button held, then a drag. The tap
  // (press and release) reaches the server before the application sees its press, as
  // a touchpad's tap does: a move asked of the window manager on the press would wait
  // for a release that has already happened, and the window would follow the pointer.
  void tapThenDrag(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    // A point of the background near the lower-left corner, off every control.
    const QPoint background = x.rectangle(id).topLeft() + QPoint(8, window.height() - 8);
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
  const QPoint pointer(700, 400);
  pointerTo(pointer);
  ASSERT_TRUE(XDesktop::waitFor([&] { return QCursor::pos() == pointer; }, "the pointer there"));
  platform::Alert alert;
  AlertDialogs::composeSkipAlert(alert);
  AlertDialogs(resources.services()).prepareAlert(alert);
  QWidget& window = *widgetOf(alert.window());
  ASSERT_TRUE(shown(window));
  const auto id = static_cast<xcb_window_t>(window.winId());

  const QRect frame = x.frame(id);
  ASSERT_GT(frame.height(), x.rectangle(id).height()) << "a title bar";
  // Centred across the visible area of the screen under the pointer, the frame's
  // centre 15 % of that area's height above its middle (Qt's y points down).
  const QRect visible = QGuiApplication::screenAt(pointer)->availableGeometry();
  EXPECT_NEAR(frame.x() + frame.width() / 2.0, visible.x() + visible.width() / 2.0, 1);
  EXPECT_NEAR(frame.y() + frame.height() / 2.0,
              visible.y() + visible.height() / 2.0 - 0.15 * visible.height(), 1);
  // The window's own account of its frame is the window system's, once the toolkit has
  // heard where the window manager put the window.
  platform::Window& dialog = alert.window();
  const platform::Rect expected =
      platform::fromQtRect(frame.x(), frame.y(), frame.width(), frame.height());
  EXPECT_TRUE(XDesktop::waitFor([&] { return dialog.frame() == expected; },
                                "the window's frame the window system's"));
}

}  // namespace
}  // namespace qvd
