// The main run loop on Qt's event loop, for every presentation that runs on it: one
// precise single-shot QTimer stands for the earliest timer's fire date, and jobs are
// queued events of the application object.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <cmath>
#include <memory>

#include "QtBase/QtBase.h"

namespace qvd::platform {

namespace {

class QtRunLoopDriver final : public RunLoopDriver {
 public:
  explicit QtRunLoopDriver(RunLoop& runLoop) : runLoop_(&runLoop) {}

  void rearm(std::optional<double> fireDate) override {
    if (!fireDate) {
      if (timer_) timer_->stop();
      return;
    }
    if (!ready()) return;
    const double delay = std::max(0.0, *fireDate - runLoop_->now());
    timer_->start(static_cast<int>(std::ceil(delay * 1000)));
  }

  void post(std::function<void()> job) override {
    if (QCoreApplication::instance() == nullptr) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
  }

 private:
  // Makes the timer once Qt's application exists.
  bool ready() {
    if (timer_) return true;
    if (QCoreApplication::instance() == nullptr) return false;
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { runLoop_->fireDueTimers(); });
    // The time source need not be the system's clock (tests move theirs by hand): each
    // pass of the event loop also looks whether the earliest timer is due.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
      QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, timer_.get(), [this] {
        if (runLoop_->inModalMode()) return;
        const auto next = runLoop_->nextFireDate();
        if (next && *next <= runLoop_->now()) runLoop_->fireDueTimers();
      });
    }
    return true;
  }

  RunLoop* runLoop_ = nullptr;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace

std::unique_ptr<RunLoopDriver> makeQtRunLoopDriver(RunLoop& runLoop) {
  return std::make_unique<QtRunLoopDriver>(runLoop);
}

RunLoop& qtMainRunLoop() {
  static RunLoop* runLoop = [] {
    auto* loop = new RunLoop(RunLoop::monotonicNow, nullptr);
    loop->setDriver(makeQtRunLoopDriver(*loop).release());
    return loop;
  }();
  return *runLoop;
}

}  // namespace qvd::platform
