// The main thread's run loop: repeating timers of the default mode and jobs queued to
// the main thread.
//
// Timers fire in the default mode only: while a modal dialog runs (a ModalScope is
// alive) a due timer waits, and fires once when the dialog has closed, its later
// fire dates staying on the grid of its interval. Jobs run in the order queued, also
// while a modal dialog runs. The run loop holds a scheduled timer until it is
// invalidated; the timer holds its action until it is invalidated. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Override.h"

namespace qvd::platform {

class RunLoop;

class Timer {
 public:
  double timeInterval() const { return interval_; }
  double fireDate() const { return fireDate_; }
  bool isValid() const { return valid_; }
  // Stops the timer for good, releases its action and lets the run loop drop it.
  void invalidate();

 private:
  friend class RunLoop;
  Timer(RunLoop& runLoop, double interval, double fireDate, std::function<void(Timer&)> action)
      : runLoop_(&runLoop), interval_(interval), fireDate_(fireDate), action_(std::move(action)) {}

  RunLoop* runLoop_;
  double interval_;
  double fireDate_;
  std::function<void(Timer&)> action_;
  bool valid_ = true;
};

// Wakes the run loop through the event loop of the toolkit.
class RunLoopDriver {
 public:
  virtual ~RunLoopDriver();
  // The earliest fire date changed (none: no timer is scheduled).
  virtual void rearm(std::optional<double> fireDate) = 0;
  // Runs `job` on the main thread once the current event has been handled.
  virtual void post(std::function<void()> job) = 0;
};

class RunLoop {
 public:
  using TimeSource = std::function<double()>;

  // Without a driver the run loop only moves when fireDueTimers and runQueuedJobs are
  // called (tests); `now` gives seconds on a clock that never goes back.
  explicit RunLoop(TimeSource now = monotonicNow, RunLoopDriver* driver = nullptr);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The main thread's run loop, driven by the toolkit's event loop: the one that the
  // program's top put in place with its presentation (none of the model's own).
  static RunLoop& main() { return Shared<RunLoop>::get(); }
  static double monotonicNow();

  // A repeating timer scheduled at once in the default mode; it first fires one
  // interval from now.
  std::shared_ptr<Timer> scheduledRepeatingTimer(double interval,
                                                 std::function<void(Timer&)> action);
  // Queues a job to the main thread.
  void post(std::function<void()> job);

  // While one is alive the run loop is in modal mode.
  class ModalScope {
   public:
    explicit ModalScope(RunLoop& runLoop);
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

   private:
    RunLoop& runLoop_;
  };
  bool inModalMode() const { return modalDepth_ > 0; }

  // Fires every due timer (none in modal mode), each at most once.
  void fireDueTimers();
  // Runs the jobs queued without a driver; jobs that they queue run too.
  void runQueuedJobs();
  std::size_t queuedJobCount() const { return jobs_.size(); }
  std::size_t scheduledTimerCount() const { return timers_.size(); }
  std::optional<double> nextFireDate() const;
  double now() const { return now_(); }

  void setDriver(RunLoopDriver* driver);

 private:
  friend class Timer;
  void remove(Timer& timer);
  void rearm();

  TimeSource now_;
  RunLoopDriver* driver_;
  std::vector<std::shared_ptr<Timer>> timers_;
  std::vector<std::function<void()>> jobs_;
  int modalDepth_ = 0;
};

}  // namespace qvd::platform
