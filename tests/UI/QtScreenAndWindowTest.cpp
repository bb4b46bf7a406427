// Screen space on Qt widgets (offscreen, two screens: the primary 1440 x 900 at the
// left, a second 1280 x 1024 at its right, tops aligned): screens, the pointer and
// window frames in our space (y up from the primary screen's lower-left corner),
// checked against the real widgets' Qt geometry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "Qt/QtApplication.h"
#include "UI/Application.h"
#include "UI/UiTestSupport.h"
#include "UI/Window.h"

namespace qvd::platform {
namespace {

// The second screen's frame is derived from the aligned tops: its top is at the primary's top, y
// 900 in our space, so its bottom is 900 - 1024 = -124.
TEST(QtScreenTest, ScreensAreInOurSpace) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the test entry lays out two screens";
  const std::vector<Screen> screens = Screen::screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, makeRect(0, 0, 1440, 900));
  EXPECT_EQ(screens[1].frame, makeRect(1440, -124, 1280, 1024));
  for (std::size_t i = 0; i < screens.size(); ++i) {
    // Qt's y grows downward from the top of the primary screen, so our y is 900 minus the Qt
    // bottom edge; an area at Qt y 0 with height 900 gives our y 0.
    const QRect available = QGuiApplication::screens()[static_cast<int>(i)]->availableGeometry();
    EXPECT_EQ(screens[i].visibleFrame,
              makeRect(available.x(), 900 - available.y() - available.height(), available.width(),
                       available.height()));
  }
}

// Our y is 900 minus Qt's y with x unchanged, so Qt row 899 maps to 1 and Qt (2000, 1000) on the
// taller second screen maps to -100, below the primary screen's bottom.
TEST(QtScreenTest, MouseLocationIsInOurSpace) {
  struct Case {
    QPoint qt;
    Point ours;
  };
  const std::vector<Case> cases = {
      {{0, 0}, {0, 900}},            // the primary screen's upper-left corner
      {{0, 899}, {0, 1}},            // its lowest row
      {{700, 450}, {700, 450}},      // its middle
      {{1440, 0}, {1440, 900}},      // the second screen's upper-left corner
      {{2000, 1000}, {2000, -100}},  // low on the second screen, below the primary one
  };
  for (const auto& c : cases) {
    QCursor::setPos(c.qt);
    // The assertion stops the case when the cursor did not move, so a mismatch below can only come
    // from Event::mouseLocation.
    ASSERT_EQ(QCursor::pos(), c.qt);
    EXPECT_EQ(Event::mouseLocation(), c.ours) << c.qt.x() << "," << c.qt.y();
  }
}

class QtWindowTest : public ::testing::Test {
 protected:
  static std::shared_ptr<Window> makeWindow(const Rect& content,
                                            unsigned style = kWindowStyleMaskTitled) {
    // The rect passed is the content rect in our space; the default style is titled only.
    return std::make_shared<Window>(content, style, BackingStoreType::buffered, false);
  }
  // The widget's Qt frame converted to our space by hand.
  static Rect qtFrameInOurSpace(const Window& window) {
    const QWidget* widget = qtWindowWidget(window);
    // The outer frame is read only from a shown widget; a hidden one is read by its geometry.
    const QRect frame = widget->isVisible() ? widget->frameGeometry() : widget->geometry();
    return makeRect(frame.x(), 900 - frame.y() - frame.height(), frame.width(), frame.height());
  }
};

TEST_F(QtWindowTest, ContentRectPlacesTheWidget) {
  auto window = makeWindow(makeRect(100, 200, 520, 240));
  QWidget* widget = qtWindowWidget(*window);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->size(), QSize(520, 240));
  // The widget's Qt top is 900 - 200 - 240 = 460, the content rect's top edge flipped.
  EXPECT_EQ(widget->pos(), QPoint(100, 900 - 200 - 240));
  // The frame equals the content rect, so no title bar height is added to the frame here.
  EXPECT_EQ(window->frame(), makeRect(100, 200, 520, 240));
}

TEST_F(QtWindowTest, FrameOriginRoundTripsAndAgreesWithTheWidget) {
  // The origins cover the second screen at (1500, -100) and the seam at x 1440. They also cover
  // (-50, 860), partly off the left, whose top at 860 + 300 = 1160 lies above the primary screen.
  const std::vector<Point> origins = {{0, 0}, {300, 400}, {1500, -100}, {1440, 0}, {-50, 860}};
  for (const bool shown : {false, true}) {
    auto window = makeWindow(makeRect(0, 0, 400, 300));
    if (shown) window->makeKeyAndOrderFront();
    for (const auto& origin : origins) {
      window->setFrameOrigin(origin);
      const Rect frame = window->frame();
      EXPECT_EQ(frame.origin, origin) << origin.x << "," << origin.y << (shown ? " shown" : "");
      // The frame read back must match the widget's real Qt geometry, not only the origin that was
      // set.
      EXPECT_EQ(frame, qtFrameInOurSpace(*window));
      EXPECT_EQ(qtWindowWidget(*window)->size(), QSize(400, 300));
    }
  }
}

TEST_F(QtWindowTest, CenterPlacesTheWindowAcrossTheMiddleAndAboveIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const Rect visible =
      makeRect(area.x(), 900 - area.y() - area.height(), area.width(), area.height());
  for (const bool shown : {false, true}) {
    // The window is made on the second screen, then moved to the primary screen before center()
    // runs.
    auto window = makeWindow(makeRect(1700, -50, 420, 200));
    if (shown) window->orderFrontRegardless();
    window->setFrameOrigin({10, 10});  // on the primary screen
    window->center();
    const Rect frame = window->frame();
    EXPECT_EQ(frame, qtFrameInOurSpace(*window));
    // A half-pixel tolerance allows for integer rounding of the centred x.
    EXPECT_NEAR(frame.midX(), visible.midX(), 0.5) << (shown ? "shown" : "hidden");
    EXPECT_GT(frame.midY(), visible.midY()) << "somewhat above the middle";
    EXPECT_LE(frame.maxY(), visible.maxY());
    EXPECT_EQ(qtWindowWidget(*window)->size(), QSize(420, 200));
  }
}

TEST_F(QtWindowTest, OrderingFrontShowsTheWindowAtTheEndOfTheTurnAndMakesItKey) {
  auto window = makeWindow(makeRect(0, 0, 200, 100));
  // orderFrontRegardless makes the Window report visible at once, while its widget is shown only
  // later.
  EXPECT_FALSE(window->isVisible());
  window->orderFrontRegardless();
  EXPECT_TRUE(window->isVisible());
  window->makeKeyAndOrderFront();
  EXPECT_TRUE(window->isVisible());
  // The widget appears once control is back in the event loop, and takes the keyboard.
  EXPECT_FALSE(qtWindowWidget(*window)->isVisible());
  QApplication::processEvents();
  EXPECT_TRUE(qtWindowWidget(*window)->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowActive(qtWindowWidget(*window)));
  EXPECT_TRUE(window->isKeyWindow());
}

TEST_F(QtWindowTest, FloatingPanelWithoutTitleStaysOnTop) {
  auto panel = std::make_shared<Panel>(makeRect(0, 0, 520, 240), kWindowStyleMaskTitled,
                                       BackingStoreType::buffered, false);
  panel->setTitleVisibility(WindowTitleVisibility::hidden);
  panel->setTitlebarAppearsTransparent(true);
  panel->setStyleMask(panel->styleMask() | kWindowStyleMaskFullSizeContentView);
  panel->setLevel(kFloatingWindowLevel);
  panel->setFloatingPanel(true);
  panel->setHidesOnDeactivate(false);
  panel->makeKeyAndOrderFront();
  QApplication::processEvents();
  const QWidget* widget = qtWindowWidget(*panel);
  const Qt::WindowFlags flags = widget->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  // WindowType_Mask keeps only the window-type bits, so the stay-on-top and frameless hints do not
  // affect this comparison.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(widget->isVisible()) << "changing flags keeps a shown window shown";
  EXPECT_EQ(widget->size(), QSize(520, 240));
}

}  // namespace
}  // namespace qvd::platform
