// The thread of an attacker's race: one round, repeated in a tight loop from start() to
// stop(), counting the rounds that did what they set out to do.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace qvd::doubles {

class RaceLoop {
 public:
  RaceLoop() = default;
  ~RaceLoop() { stop(); }
  RaceLoop(const RaceLoop&) = delete;
  RaceLoop& operator=(const RaceLoop&) = delete;

  // Runs `round` (true when it did its work) on a thread of its own. Returns once the
  // thread has tried its first round, so that the race is on from the first operation
  // of the code under test, however long a loaded machine keeps the new thread waiting
  // for a processor.
  void start(std::function<bool()> round) {
    running_ = true;
    tried_ = false;
    thread_ = std::thread([this, round = std::move(round)] {
      while (running_.load(std::memory_order_relaxed)) {
        if (round()) ++done_;
        if (!tried_.load(std::memory_order_relaxed)) {
          tried_ = true;
          tried_.notify_all();
        }
      }
    });
    tried_.wait(false);
  }

  // Ends the loop after its current round; nothing when it does not run.
  void stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
  }

  // How many rounds did their work; a test checks that the race really ran.
  long done() const { return done_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> tried_{false};
  std::atomic<long> done_{0};
};

}  // namespace qvd::doubles
