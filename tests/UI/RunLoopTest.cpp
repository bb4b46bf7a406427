// The run loop's timers and jobs on a time source the tests move, then the same run
// loop driven by Qt's event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>
#include <string>
#include <vector>

#include "Qt/QtApplication.h"
#include "QtBase/QtBase.h"
#include "UI/RunLoop.h"

namespace qvd::platform {
namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  double now_ = 100.0;
  RunLoop loop_{[this] { return now_; }};
  std::vector<double> ticks_;  // the times at which the timer fired

  std::shared_ptr<Timer> tickingTimer(double interval) {
    return loop_.scheduledRepeatingTimer(interval, [this](Timer&) { ticks_.push_back(now_); });
  }
  // Moves the clock to `at` and fires what is due there.
  void runAt(double at) {
    now_ = at;
    loop_.fireDueTimers();
  }
};

TEST_F(RunLoopTest, TimerFiresOneIntervalAfterCreationThenOncePerIntervalOnItsGrid) {
  auto timer = tickingTimer(1.0);
  EXPECT_DOUBLE_EQ(timer->fireDate(), 101.0);
  // Each step: the time the loop runs at, then the ticks and next fire date expected.
  struct Step {
    double at;
    std::size_t ticks;
    double next;
  };
  const std::vector<Step> steps = {
      {100.0, 0, 101.0},    // nothing at creation
      {100.999, 0, 101.0},  // not yet
      {101.0, 1, 102.0},    // exactly one interval later
      {101.5, 1, 102.0},    // once per interval
      {102.0, 2, 103.0},
      {105.3, 3, 106.0},  // three ticks missed: one fire, the next date stays on the grid
      {105.9, 3, 106.0},
      {106.0, 4, 107.0},
  };
  for (const auto& step : steps) {
    runAt(step.at);
    EXPECT_EQ(ticks_.size(), step.ticks) << "at " << step.at;
    EXPECT_DOUBLE_EQ(timer->fireDate(), step.next) << "at " << step.at;
    EXPECT_EQ(loop_.nextFireDate(), timer->fireDate());
  }
}

TEST_F(RunLoopTest, TimerFiresOnceAtAGridPointThatRoundingLandsOn) {
  // From 0 in steps of 0.1, the date after 2.0 computes as 2.0 again in binary
  // arithmetic; the timer must still move past the present.
  now_ = 0;
  auto timer = tickingTimer(0.1);
  for (const double at : {2.0, 4.1, 8.2}) {
    const std::size_t before = ticks_.size();
    runAt(at);
    runAt(at);
    EXPECT_EQ(ticks_.size(), before + 1) << "at " << at;
    EXPECT_GT(timer->fireDate(), at);
  }
}

TEST_F(RunLoopTest, ModalScopeHoldsTicksBackAndOneFiresWhenItEnds) {
  auto timer = tickingTimer(1.0);
  {
    RunLoop::ModalScope modal(loop_);
    EXPECT_TRUE(loop_.inModalMode());
    for (const double at : {101.0, 102.5, 103.5}) runAt(at);
    EXPECT_TRUE(ticks_.empty());
    {
      RunLoop::ModalScope nested(loop_);  // a dialog over a dialog
    }
    runAt(103.6);
    EXPECT_TRUE(ticks_.empty()) << "the outer dialog still runs";
  }
  EXPECT_FALSE(loop_.inModalMode());
  runAt(103.7);
  EXPECT_EQ(ticks_, std::vector<double>{103.7});
  EXPECT_DOUBLE_EQ(timer->fireDate(), 104.0);
  runAt(103.9);
  EXPECT_EQ(ticks_.size(), 1u);
}

TEST_F(RunLoopTest, ModalScopeWithNothingDueGivesNoTick) {
  tickingTimer(1.0);
  {
    RunLoop::ModalScope modal(loop_);
    runAt(100.5);
  }
  runAt(100.6);
  EXPECT_TRUE(ticks_.empty());
}

TEST_F(RunLoopTest, InvalidationFromTheActionStopsTheTimerAndReleasesItsAction) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  int fired = 0;
  // The holder keeps its reference to the timer, as the delegate keeps its poll timer
  // until it clears it; the timer's action must go at invalidation all the same.
  std::shared_ptr<Timer> timer =
      loop_.scheduledRepeatingTimer(1.0, [token = std::move(token), &fired](Timer& self) {
        ++fired;
        self.invalidate();
        self.invalidate();  // a second call changes nothing
      });
  std::weak_ptr<Timer> timerWatch = timer;
  EXPECT_FALSE(watched.expired());
  runAt(101.0);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(loop_.scheduledTimerCount(), 0u);
  EXPECT_EQ(loop_.nextFireDate(), std::nullopt);
  EXPECT_TRUE(watched.expired()) << "the action still holds what it captured";
  for (const double at : {102.0, 110.0}) runAt(at);
  EXPECT_EQ(fired, 1);
  timer.reset();
  EXPECT_TRUE(timerWatch.expired()) << "the run loop still holds the timer";
}

TEST_F(RunLoopTest, InvalidationFromOutsideReleasesTheAction) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  auto timer = loop_.scheduledRepeatingTimer(1.0, [token](Timer&) {});
  token.reset();
  timer->invalidate();
  EXPECT_TRUE(watched.expired());
  runAt(105.0);
  EXPECT_EQ(loop_.scheduledTimerCount(), 0u);
}

TEST_F(RunLoopTest, TimersStayScheduledWithoutAHolder) {
  // The run loop holds a scheduled timer: dropping the returned reference stops nothing.
  tickingTimer(1.0);
  runAt(101.0);
  runAt(102.0);
  EXPECT_EQ(ticks_.size(), 2u);
}

TEST_F(RunLoopTest, TimerInvalidatedByAnotherTimersActionDoesNotFire) {
  std::shared_ptr<Timer> second;
  int secondFired = 0;
  auto first = loop_.scheduledRepeatingTimer(1.0, [&](Timer&) { second->invalidate(); });
  second = loop_.scheduledRepeatingTimer(1.0, [&](Timer&) { ++secondFired; });
  runAt(101.0);
  EXPECT_EQ(secondFired, 0);
  EXPECT_EQ(loop_.scheduledTimerCount(), 1u);
}

TEST_F(RunLoopTest, JobsRunInOrderAlsoInModalModeAndAfterTheTimerIsGone) {
  std::vector<std::string> ran;
  loop_.post([&] { ran.push_back("first"); });
  loop_.scheduledRepeatingTimer(1.0, [&](Timer& self) {
    loop_.post([&] {
      ran.push_back("tick job");
      loop_.post([&] { ran.push_back("queued by a job"); });
    });
    self.invalidate();
    loop_.post([&] { ran.push_back("after invalidation"); });
  });
  loop_.post([&] { ran.push_back("second"); });
  runAt(101.0);
  EXPECT_EQ(loop_.queuedJobCount(), 4u);
  {
    RunLoop::ModalScope modal(loop_);
    loop_.runQueuedJobs();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "tick job", "after invalidation",
                                           "queued by a job"}));
  EXPECT_EQ(loop_.queuedJobCount(), 0u);
}

TEST_F(RunLoopTest, NonPositiveIntervalStillMovesForward) {
  for (const double interval : {0.0, -1.0}) {
    auto timer = tickingTimer(interval);
    EXPECT_GT(timer->timeInterval(), 0.0);
    EXPECT_GT(timer->fireDate(), now_);
    timer->invalidate();
  }
}

// The run loop on Qt's event loop, with a time source the test moves.
class QtRunLoopDriverTest : public ::testing::Test {
 protected:
  QtRunLoopDriverTest() : driver_(makeQtRunLoopDriver(loop_)) { loop_.setDriver(driver_.get()); }
  ~QtRunLoopDriverTest() override {
    loop_.setDriver(nullptr);
    QCoreApplication::processEvents();
  }

  static void processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  double now_ = 50.0;
  RunLoop loop_{[this] { return now_; }};
  std::unique_ptr<RunLoopDriver> driver_;
};

TEST_F(QtRunLoopDriverTest, ProcessingEventsFiresDueTimersOnly) {
  int ticks = 0;
  auto timer = loop_.scheduledRepeatingTimer(1.0, [&](Timer&) { ++ticks; });
  processEvents();
  EXPECT_EQ(ticks, 0);
  now_ = 50.5;
  processEvents();
  EXPECT_EQ(ticks, 0);
  now_ = 51.0;
  processEvents();
  EXPECT_EQ(ticks, 1);
  processEvents();
  EXPECT_EQ(ticks, 1);
  now_ = 53.2;
  processEvents();
  EXPECT_EQ(ticks, 2);
  EXPECT_DOUBLE_EQ(timer->fireDate(), 54.0);
  timer->invalidate();
  now_ = 60.0;
  processEvents();
  EXPECT_EQ(ticks, 2);
}

TEST_F(QtRunLoopDriverTest, ModalScopeHoldsTimersBackButNotJobs) {
  int ticks = 0;
  std::vector<int> jobs;
  loop_.scheduledRepeatingTimer(1.0, [&](Timer&) { ++ticks; });
  now_ = 52.5;
  // Scheduling another timer arms Qt's timer at once for the one already due; the
  // dialog opens before Qt's loop gets to it.
  loop_.scheduledRepeatingTimer(100.0, [](Timer&) {});
  {
    RunLoop::ModalScope modal(loop_);
    loop_.post([&] { jobs.push_back(1); });
    loop_.post([&] { jobs.push_back(2); });
    processEvents();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(jobs, (std::vector<int>{1, 2}));
  }
  processEvents();
  EXPECT_EQ(ticks, 1);
  processEvents();
  EXPECT_EQ(ticks, 1);
}

TEST_F(QtRunLoopDriverTest, JobsQueuedBeforeTheDriverRunOnQtsLoop) {
  RunLoop loop([this] { return now_; });
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([&] { ran.push_back(2); });
  auto driver = makeQtRunLoopDriver(loop);
  loop.setDriver(driver.get());
  loop.post([&] { ran.push_back(3); });
  processEvents();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  loop.setDriver(nullptr);
}

}  // namespace
}  // namespace qvd::platform
