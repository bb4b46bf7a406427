// Stopping a benchmark by a signal without leaving anything behind. The benchmarks run
// their work in child processes on sandboxes in the temporary folder; ended by Ctrl-C
// (SIGINT), SIGTERM or SIGHUP while a child runs, the child would go on alone at full
// processor use and the sandboxes would stay. So the benchmark's own process holds
// those signals back (and SIGCHLD, which tells it that a child ended) and takes them
// only where it waits for a child: there a stop signal kills the child, waits for it
// and throws `Stopped`, whose catcher removes what is left and then ends the process by
// the same signal (`endBy`), so that the caller sees it as the signal's end (status 130
// after Ctrl-C, 143 after SIGTERM in a shell). One instance, made at the top of `main`
// before any child is started; the main thread only.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qvd::bench {

// A stop signal arrived while the benchmark waited; the child it waited for has ended.
struct Stopped {
  int signal = 0;
};

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&stops_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops_, signal);
    sigset_t held = stops_;
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~StopSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal mask the benchmark was started with, for a child to go back to: there
  // the stop signals end it as they would have ended the benchmark.
  const sigset_t& childMask() const { return previous_; }

  // Throws Stopped when a stop signal is waiting.
  void check() const {
    sigset_t waiting;
    sigpending(&waiting);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&waiting, signal) == 1) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        sigwaitinfo(&one, nullptr);
        throw Stopped{signal};
      }
    }
  }

  // Waits for `child` to end and answers its wait status. When a stop signal comes
  // first, kills the child (with its process group where `ownGroup`, the child leading
  // a group of its own), waits for it and throws Stopped; a stop signal that came with
  // the child's end is thrown after it is collected.
  int waitFor(pid_t child, bool ownGroup = false) const {
    sigset_t wanted = stops_;
    sigaddset(&wanted, SIGCHLD);
    for (;;) {
      int status = 0;
      const pid_t ended = waitpid(child, &status, WNOHANG);
      if (ended == child || (ended < 0 && errno != EINTR)) {
        check();
        return ended == child ? status : -1;
      }
      // A SIGCHLD that was held back before this wait started makes the wait return at
      // once; the loop then looks again. The time limit only bounds how long a child's
      // end could go unseen should its SIGCHLD have gone to another waiter.
      const timespec limit{1, 0};
      const int signal = sigtimedwait(&wanted, nullptr, &limit);
      if (signal > 0 && signal != SIGCHLD) {
        kill(ownGroup ? -child : child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        throw Stopped{signal};
      }
    }
  }

  // Ends the process by `signal`, as it would have ended had the signal not been held
  // back, after saying so on standard error.
  [[noreturn]] static void endBy(const char* program, int signal) {
    const char* name = sigabbrev_np(signal);
    std::fprintf(stderr, "%s: stopped by SIG%s; its sandboxes are removed\n", program,
                 name != nullptr ? name : "?");
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    std::_Exit(128 + signal);  // not reached: the signal's default action ends the process
  }

 private:
  sigset_t stops_{};
  sigset_t previous_{};
};

}  // namespace qvd::bench
