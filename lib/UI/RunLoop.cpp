#include "UI/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qvd::platform {

RunLoopDriver::~RunLoopDriver() = default;

void Timer::invalidate() {
  if (!valid_) return;
  valid_ = false;
  // The action and what it holds go now, even while the holder keeps the timer; a
  // running action is a copy (see fireDueTimers) and finishes first.
  auto released = std::move(action_);
  action_ = nullptr;
  runLoop_->remove(*this);
}

double RunLoop::monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RunLoop::RunLoop(TimeSource now, RunLoopDriver* driver) : now_(std::move(now)), driver_(driver) {}

RunLoop::~RunLoop() {
  for (auto& timer : timers_) timer->valid_ = false;
}

void RunLoop::setDriver(RunLoopDriver* driver) {
  driver_ = driver;
  if (driver_ != nullptr) {
    auto queued = std::move(jobs_);
    jobs_.clear();
    for (auto& job : queued) driver_->post(std::move(job));
  }
  rearm();
}

std::shared_ptr<Timer> RunLoop::scheduledRepeatingTimer(double interval,
                                                        std::function<void(Timer&)> action) {
  // A non-positive interval would fire without end; the platform takes a tenth of a
  // millisecond instead.
  if (!(interval > 0)) interval = 0.0001;
  std::shared_ptr<Timer> timer(new Timer(*this, interval, now() + interval, std::move(action)));
  timers_.push_back(timer);
  rearm();
  return timer;
}

void RunLoop::post(std::function<void()> job) {
  if (driver_ != nullptr) {
    driver_->post(std::move(job));
  } else {
    jobs_.push_back(std::move(job));
  }
}

RunLoop::ModalScope::ModalScope(RunLoop& runLoop) : runLoop_(runLoop) {
  ++runLoop_.modalDepth_;
}

RunLoop::ModalScope::~ModalScope() {
  --runLoop_.modalDepth_;
  // Timers that came due meanwhile fire now.
  if (runLoop_.modalDepth_ == 0) runLoop_.rearm();
}

std::optional<double> RunLoop::nextFireDate() const {
  std::optional<double> next;
  for (const auto& timer : timers_) {
    if (!next || timer->fireDate_ < *next) next = timer->fireDate_;
  }
  return next;
}

void RunLoop::fireDueTimers() {
  if (inModalMode()) return;
  const double start = now();
  // A snapshot: timers scheduled or invalidated by an action take effect afterwards.
  const auto due = timers_;
  for (const auto& timer : due) {
    if (!timer->valid_ || timer->fireDate_ > start) continue;
    // The next fire date stays on the timer's grid; ticks missed meanwhile are dropped.
    const double behind = std::floor((start - timer->fireDate_) / timer->interval_) + 1;
    timer->fireDate_ += behind * timer->interval_;
    // Rounding may land the date on the present itself: it must lie ahead, or the
    // timer would fire again at once.
    if (timer->fireDate_ <= start) timer->fireDate_ += timer->interval_;
    // A copy runs, so that the action may invalidate the timer, which releases it.
    auto action = timer->action_;
    action(*timer);
  }
  rearm();
}

void RunLoop::runQueuedJobs() {
  while (!jobs_.empty()) {
    auto job = std::move(jobs_.front());
    jobs_.erase(jobs_.begin());
    job();
  }
}

void RunLoop::remove(Timer& timer) {
  std::erase_if(timers_, [&](const auto& held) { return held.get() == &timer; });
  rearm();
}

void RunLoop::rearm() {
  if (driver_ != nullptr) driver_->rearm(inModalMode() ? std::nullopt : nextFireDate());
}

}  // namespace qvd::platform
