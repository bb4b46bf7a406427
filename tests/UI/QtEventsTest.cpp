// Events on Qt widgets (offscreen): window drags from a press past the drag distance, cursor
// updates from a tracking area, geometry changes, and appearance changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QStyleHints>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "Doubles/ScopedEnvironment.h"
#include "Qt/QtApplication.h"
#include "UI/Application.h"
#include "UI/UiTestSupport.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::platform {
namespace {

// One pass of processEvents can post more events, such as a move that follows a show, so three
// passes let those be handled too.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// A view whose press starts a window drag, as the panel's background and the success
// dialog's picture do.
class DragSource : public View {
 public:
  DragSource() : View(makeRect(0, 0, 100, 60)) {}
  // Each press is counted, then the view asks its window for a drag. window() gives null when the
  // view is in no window, and then the press is only counted.
  void mouseDown(const Event& event) override {
    ++presses;
    if (Window* owner = window()) owner->performWindowDrag(event);
  }
  int presses = 0;
};

class QtWindowDragTest : public ::testing::Test {
 protected:
  // A shown window at `origin` (our space) whose content view holds `view`, pinned at
  // 10 points from its left and top edges.
  void show(const std::shared_ptr<View>& view, Point origin = {200, 300}) {
    // The origin is given in the app's space, where y grows upward; Qt's top-level position uses
    // Qt's space, where y grows downward.
    window_ = std::make_shared<Window>(makeRect(origin.x, origin.y, 300, 200),
                                       kWindowStyleMaskTitled, BackingStoreType::buffered, false);
    View* content = window_->contentView();
    content->addSubview(view);
    activateConstraints(
        {view->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor(), 10),
         view->topAnchor().constraintEqualToAnchor(content->topAnchor(), 10)});
    // settle lets the window be shown and laid out before any test reads its position.
    window_->makeKeyAndOrderFront();
    settle();
  }
  // The pointer moves to `global` (Qt's space) over `widget`, with the buttons QTest
  // holds.
  static void moveTo(QWidget* widget, QPoint global) {
    // QTest::mouseMove takes a point in the widget's own coordinates, so the global target is
    // mapped into it first.
    QTest::mouseMove(widget, widget->mapFromGlobal(global));
  }

  std::shared_ptr<Window> window_;
};

TEST_F(QtWindowDragTest, PressAndMoveWithTheButtonHeldMoveTheWindowUntilRelease) {
  auto source = std::make_shared<DragSource>();
  show(source);
  QWidget* top = qtWindowWidget(*window_);
  QWidget* widget = qtWidget(*source);
  const QPoint start = top->pos();
  const Point startOrigin = window_->frame().origin;
  const QPoint pressAt = widget->mapToGlobal(QPoint(5, 5));

  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(source->presses, 1);
  // Each step: where the pointer goes (from the press), and where the window then is
  // (its move from the start).
  struct Step {
    QPoint pointer;
    QPoint window;
  };
  // Once the drag has started, the window keeps exactly the pointer's offset from the press. That
  // holds for 1-pixel changes, for negative moves, and for a return to (0, 0).
  const std::vector<Step> steps = {
      {{30, 20}, {30, 20}}, {{31, 21}, {31, 21}}, {{-40, 100}, {-40, 100}}, {{0, 0}, {0, 0}}};
  for (const auto& step : steps) {
    moveTo(widget, pressAt + step.pointer);
    EXPECT_EQ(top->pos() - start, step.window);
  }
  moveTo(widget, pressAt + QPoint(50, -30));
  EXPECT_EQ(top->pos() - start, QPoint(50, -30));
  // Qt's y and the app's y run in opposite directions, so a Qt move of (50, -30) shifts the frame
  // origin by (+50, +30); from (200, 300) it goes to (250, 330).
  EXPECT_EQ(window_->frame().origin, (Point{startOrigin.x + 50, startOrigin.y + 30}))
      << "the frame in our space follows (y up)";

  QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(pressAt + QPoint(50, -30)));
  settle();
  moveTo(widget, pressAt + QPoint(90, 90));
  // After the release the drag is over, so later pointer moves leave the window where it stopped.
  EXPECT_EQ(top->pos() - start, QPoint(50, -30)) << "the drag ended with the release";
}

// The drag threshold comes from Qt's style hints. It must be above 2 so the steps below are
// neither zero nor the same as one another.
TEST_F(QtWindowDragTest, TheWindowStaysUntilThePointerHasMovedTheDragDistance) {
  const int distance = QGuiApplication::styleHints()->startDragDistance();
  ASSERT_GT(distance, 2);
  auto source = std::make_shared<DragSource>();
  show(source);
  QWidget* top = qtWindowWidget(*window_);
  QWidget* widget = qtWidget(*source);
  const QPoint start = top->pos();
  const QPoint pressAt = widget->mapToGlobal(QPoint(5, 5));

  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 5));
  // Short of the drag distance, however often and wherever: the window stays.
  for (const QPoint step : {QPoint(distance - 1, 0), QPoint(0, 1 - distance),
                            QPoint(distance / 2, distance / 2 - distance + 1), QPoint(1, 1)}) {
    // Every step has |x| + |y| below the distance. With a distance of 10 the steps are (9, 0), (0,
    // -9), (5, -4) and (1, 1), and the window must not move for any of them.
    moveTo(widget, pressAt + step);
    EXPECT_EQ(top->pos(), start) << step.x() << "," << step.y();
  }
  // At the distance it catches up with the pointer, from where the press was.
  moveTo(widget, pressAt + QPoint(0, distance));
  // Once the threshold is reached the window takes the whole offset measured from the press, (0,
  // distance), not the part beyond the threshold.
  EXPECT_EQ(top->pos() - start, QPoint(0, distance));
  QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->mapFromGlobal(pressAt));
  settle();

  // A tap (a press and a release in one place) leaves nothing following the pointer.
  const QPoint rest = top->pos();
  const QPoint tapAt = widget->mapToGlobal(QPoint(5, 5));
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(5, 5));
  for (const QPoint away : {QPoint(40, 40), QPoint(-60, 20)}) {
    moveTo(widget, tapAt + away);
    EXPECT_EQ(top->pos(), rest);
  }
}

// show makes a new window each time round the loop, so the false and true cases do not share any
// state.
TEST_F(QtWindowDragTest, BackgroundDragsOnlyAWindowMovableByItsBackground) {
  for (const bool movable : {false, true}) {
    auto inert = std::make_shared<View>(makeRect(0, 0, 50, 50));
    show(inert);
    window_->setMovableByWindowBackground(movable);
    settle();
    QWidget* top = qtWindowWidget(*window_);
    QWidget* background = qtWidget(*window_->contentView());
    const QPoint start = top->pos();
    // (250, 150) lies inside the 300 x 200 content view but outside the 50 x 50 view pinned at 10,
    // 10, so the press lands on the background.
    const QPoint pressAt = background->mapToGlobal(QPoint(250, 150));
    QTest::mousePress(background, Qt::LeftButton, {}, QPoint(250, 150));
    moveTo(background, pressAt + QPoint(15, 25));
    QTest::mouseRelease(background, Qt::LeftButton, {}, background->mapFromGlobal(pressAt));
    EXPECT_EQ(top->pos() - start, movable ? QPoint(15, 25) : QPoint(0, 0))
        << (movable ? "movable" : "not movable");
    settle();
  }
}

// This widget is shown on its own, with no window. The press is still delivered and counted, but
// the view has no window to drag.
TEST_F(QtWindowDragTest, ViewInNoWindowDragsNothing) {
  auto source = std::make_shared<DragSource>();
  QWidget* widget = qtWidget(*source);
  widget->show();
  QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(source->presses, 1);
  widget->hide();
}

// A label that asks for cursor updates over its visible part and shows the pointing
// hand, as the help link does.
class LinkLabel : public TextField {
 public:
  // Each update removes the previous area before adding a new one, so the view never has more than
  // one area; the check at 885 depends on this. The rectangle is 1 x 1, but kTrackingInVisibleRect
  // makes the area cover whatever part of the label is visible.
  void updateTrackingAreas() override {
    ++trackingUpdates;
    if (area_) removeTrackingArea(area_);
    area_ = std::make_shared<TrackingArea>(
        makeRect(0, 0, 1, 1),
        kTrackingCursorUpdate | kTrackingActiveAlways | kTrackingInVisibleRect, this);
    addTrackingArea(area_);
  }
  void cursorUpdate(const Event& event) override {
    ++cursorUpdates;
    lastUpdate = event;
    Cursor::pointingHand().set();
  }
  int trackingUpdates = 0;
  int cursorUpdates = 0;
  Event lastUpdate;

 private:
  std::shared_ptr<TrackingArea> area_;
};

// sendEvent delivers the event synchronously, so its effects can be checked as soon as this
// returns.
void enter(QWidget* widget, QPoint at) {
  QEnterEvent event(at, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
}

TEST(QtCursorTest, CursorUpdateSetsThePointingHandOnThatWidgetOnly) {
  auto window = std::make_shared<Window>(makeRect(0, 0, 300, 100), kWindowStyleMaskTitled,
                                         BackingStoreType::buffered, false);
  auto link = TextField::labelWithString<LinkLabel>("Need help? support@example.com");
  auto plain = TextField::labelWithString("Waiting for permissions...");
  auto stack = StackView::stackViewWithViews({link, plain});
  window->contentView()->addSubview(stack);
  window->orderFrontRegardless();
  settle();
  QWidget* linkWidget = qtWidget(*link);
  QWidget* plainWidget = qtWidget(*plain);

  enter(plainWidget, QPoint(2, 2));
  EXPECT_FALSE(plainWidget->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(link->cursorUpdates, 0);

  // The area's own rectangle is 1 x 1, but it covers the visible part of the label.
  enter(linkWidget, QPoint(linkWidget->width() - 2, linkWidget->height() - 2));
  EXPECT_EQ(link->cursorUpdates, 1);
  EXPECT_EQ(link->lastUpdate.type, Event::Type::cursorUpdate);
  EXPECT_TRUE(linkWidget->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(linkWidget->cursor().shape(), Qt::PointingHandCursor);
  // The cursor is set only on the link's widget. Its sibling, the stack, the content view and the
  // top-level widget must all be left without one.
  for (const QWidget* other :
       {plainWidget, qtWidget(*stack), qtWidget(*window->contentView()), qtWindowWidget(*window)}) {
    EXPECT_FALSE(other->testAttribute(Qt::WA_SetCursor)) << other->metaObject()->className();
  }

  // Outside a cursor update, setting a cursor changes no widget.
  Cursor::pointingHand().set();
  EXPECT_FALSE(plainWidget->testAttribute(Qt::WA_SetCursor));
}

// Each of these changes must call updateTrackingAreas again: a new frame, being added to a window,
// being moved to another window, and a Qt resize or move that never goes through setFrame.
TEST(QtCursorTest, TrackingAreasAreUpdatedWhenGeometryOrWindowChanges) {
  auto link = TextField::labelWithString<LinkLabel>("link");
  const auto count = [&] { return link->trackingUpdates; };
  int before = count();
  link->setFrame(makeRect(0, 0, 200, 30));
  EXPECT_GT(count(), before) << "new frame";

  auto first = std::make_shared<Window>(makeRect(0, 0, 300, 100), kWindowStyleMaskTitled,
                                        BackingStoreType::buffered, false);
  before = count();
  first->contentView()->addSubview(link);
  EXPECT_GT(count(), before) << "into a window";

  auto second = std::make_shared<Window>(makeRect(0, 0, 300, 100), kWindowStyleMaskTitled,
                                         BackingStoreType::buffered, false);
  before = count();
  second->contentView()->addSubview(link);
  EXPECT_GT(count(), before) << "into another window";

  second->orderFrontRegardless();
  settle();
  before = count();
  // The widget is resized directly on the Qt side, so the view layer has to notice the geometry
  // change by itself.
  qtWidget(*link)->resize(240, 40);  // as a layout would
  EXPECT_GT(count(), before) << "resized";
  before = count();
  qtWidget(*link)->move(7, 9);
  EXPECT_GT(count(), before) << "moved";
  EXPECT_EQ(link->trackingAreas().size(), 1u) << "one area of its own, whatever happened";
}

// Counts the appearance changes it is told of.
class AppearanceWatcher : public View {
 public:
  // The base class runs first; the watcher then records the effective appearance, which is the new
  // one by that point.
  void viewDidChangeEffectiveAppearance() override {
    View::viewDidChangeEffectiveAppearance();
    seen.push_back(effectiveAppearance());
  }
  std::vector<Appearance> seen;
};

// The appearance is chosen through QVD_APPEARANCE; each test starts without a choice
// and leaves none behind.
class QtAppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override { environment_.unset("QVD_APPEARANCE"); }
  test::ScopedEnvironment environment_;
};

TEST_F(QtAppearanceTest, OpenWindowsHearOfEachRealChangeOnce) {
  auto window = std::make_shared<Window>(makeRect(0, 0, 300, 100), kWindowStyleMaskTitled,
                                         BackingStoreType::buffered, false);
  auto content = std::make_shared<AppearanceWatcher>();
  auto nested = std::make_shared<AppearanceWatcher>();
  auto stack = StackView::stackViewWithViews({nested});
  content->addSubview(stack);
  window->setContentView(content);
  window->orderFrontRegardless();
  // A view in no window must never be told of a change.
  auto outside = std::make_shared<AppearanceWatcher>();  // in no window
  ASSERT_EQ(Application::shared().effectiveAppearance(), Appearance::light);

  qtSetAppearance(Appearance::dark);
  settle();
  EXPECT_EQ(Application::shared().effectiveAppearance(), Appearance::dark);
  EXPECT_EQ(content->seen, std::vector<Appearance>{Appearance::dark});
  EXPECT_EQ(nested->seen, std::vector<Appearance>{Appearance::dark});

  // Setting the same appearance a second time must not notify anyone.
  qtSetAppearance(Appearance::dark);  // no change
  settle();
  EXPECT_EQ(content->seen.size(), 1u);

  qtSetAppearance(Appearance::light);
  settle();
  EXPECT_EQ(Application::shared().effectiveAppearance(), Appearance::light);
  EXPECT_EQ(content->seen, (std::vector<Appearance>{Appearance::dark, Appearance::light}));
  EXPECT_EQ(nested->seen, (std::vector<Appearance>{Appearance::dark, Appearance::light}));
  EXPECT_TRUE(outside->seen.empty());
}

TEST_F(QtAppearanceTest, LabelsTakeTheirColourInTheNewAppearance) {
  auto window = std::make_shared<Window>(makeRect(0, 0, 300, 100), kWindowStyleMaskTitled,
                                         BackingStoreType::buffered, false);
  auto status = TextField::labelWithString("Waiting for permissions...");
  // fromHex answers an optional, and both values here are known to be valid, so they are
  // dereferenced directly. The label's text carries the hex value of whichever variant applies to
  // the current appearance.
  status->setTextColor(DynamicColor{*Color::fromHex("#C62D3A"), *Color::fromHex("#FF6B72")});
  window->contentView()->addSubview(status);
  const auto* label = qobject_cast<const QLabel*>(qtWidget(*status));
  EXPECT_TRUE(label->text().contains("#C62D3A", Qt::CaseInsensitive));
  qtSetAppearance(Appearance::dark);
  settle();
  EXPECT_TRUE(label->text().contains("#FF6B72", Qt::CaseInsensitive))
      << label->text().toStdString();
  qtSetAppearance(Appearance::light);
  settle();
  EXPECT_TRUE(label->text().contains("#C62D3A", Qt::CaseInsensitive));
}

}  // namespace
}  // namespace qvd::platform
