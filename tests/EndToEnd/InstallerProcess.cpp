/*
 * Runs the installer as a child with its standard input and output on pipes, and makes the test
 * process a child subreaper so that orphaned descendants are re-parented to it and can be
 * collected. Output gathers in output_ through readSome, and waitFor searches it only from
 * cursor_, so texts must be waited for in the order they are printed. finish closes the input,
 * reads until end of output, then collects exits until no child is left or the deadline passes,
 * and judges every collected status, not only the first process's. Descendants are found by
 * following parent links in /proc from getpid(); killRemaining uses this to end what is left, both
 * in the destructor and when finish runs out of time.
 */
#include "InstallerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Sandbox/Process.h"

namespace qvd::endtoend {

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  // errno is read here, so check must come straight after the failing call, before anything else
  // can change errno.
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The parent of each process of the host, from /proc/<pid>/stat; with `running`, only
// of those that have not ended.
std::map<pid_t, pid_t> parentsOfAll(bool running = false) {
  std::map<pid_t, pid_t> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return parents;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not wholly digits, such as "self".
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The fields after the last ')' are the state, then the parent. For example, "42 (a b) S 1
    // ..." gives state S and parent 1.
    const auto close = line.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0;
    // Z and X are processes that have ended but have not been collected yet.
    if (!(fields >> state >> parent) || (running && (state == "Z" || state == "X"))) continue;
    parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  closedir(proc);
  return parents;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

InstallerProcess::InstallerProcess(const std::string& executable,
                                   const std::map<std::string, std::optional<std::string>>& changes,
                                   const std::string& workingFolder) {
  // Orphans of the run (the relaunched installer, detached helpers) come to us.
  check(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0, "prctl");
  signal(SIGPIPE, SIG_IGN);  // an answer to an installer that has ended must not kill us

  int inputPipe[2];
  int outputPipe[2];
  // With O_CLOEXEC, these ends are not inherited across exec by whatever the child starts.
  check(pipe2(inputPipe, O_CLOEXEC) == 0, "pipe2");
  check(pipe2(outputPipe, O_CLOEXEC) == 0, "pipe2");

  try {
    pid_ = sandbox::startProcess({executable}, changes, inputPipe[0], outputPipe[1], workingFolder);
  } catch (...) {
    for (const int end : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1]}) close(end);
    throw;
  }
  // Our copies of the child's ends must be closed. Otherwise we stay a writer, the output never
  // reaches its end, and the installer never sees the end of its input.
  close(inputPipe[0]);
  close(outputPipe[1]);
  input_ = inputPipe[1];
  outputFd_ = outputPipe[0];
}

InstallerProcess::~InstallerProcess() {
  // Closing the input first lets the installer see the end of its input before anything is killed.
  if (input_ >= 0) close(input_);
  killRemaining();
  if (outputFd_ >= 0) close(outputFd_);
}

bool InstallerProcess::readSome(std::chrono::milliseconds timeout) {
  if (outputEnded_) return false;
  pollfd ready{outputFd_, POLLIN, 0};
  const int count = poll(&ready, 1, static_cast<int>(timeout.count()));
  // A timeout or EINTR returns true, so callers keep reading until their own deadline.
  if (count <= 0) return true;  // nothing yet (or interrupted): not the end
  char chunk[4096];
  ssize_t size;
  do {
    size = read(outputFd_, chunk, sizeof chunk);
  } while (size < 0 && errno == EINTR);
  // 0 means every writer has closed the pipe; a read error is also taken as the end.
  if (size <= 0) {
    outputEnded_ = true;
    return false;
  }
  output_.append(chunk, static_cast<std::size_t>(size));
  return true;
}

::testing::AssertionResult InstallerProcess::waitFor(const std::string& text,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // For output "a b a", waiting for "a" twice matches at 0 and then at 4.
    const auto found = output_.find(text, cursor_);
    if (found != std::string::npos) {
      cursor_ = found + text.size();
      return ::testing::AssertionSuccess();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      return ::testing::AssertionFailure()
             << "no \"" << text << "\" within " << timeout.count() << " ms; the output so far:\n"
             << output_;
    }
    // Slices of at most 200 ms keep the deadline checked often.
    if (!readSome(std::min(left, 200ms))) {
      return ::testing::AssertionFailure()
             << "the output ended without \"" << text << "\"; the output:\n"
             << output_;
    }
  }
}

::testing::AssertionResult InstallerProcess::waitForAll(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (auto found = waitFor(text); !found) return found;
  }
  return ::testing::AssertionSuccess();
}

void InstallerProcess::answer(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(input_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, writing to an ended reader fails with EPIPE instead of killing the
    // test.
    if (written <= 0) return;  // the installer has ended; finish() reports it
    done += static_cast<std::size_t>(written);
  }
}

void InstallerProcess::collectExits() {
  while (true) {
    int status = 0;
    // -1 collects any child, adopted orphans included.
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended <= 0) return;
    statuses_[ended] = status;
  }
}

::testing::AssertionResult InstallerProcess::finish(std::chrono::milliseconds timeout) {
  close(input_);
  input_ = -1;
  const auto deadline = Clock::now() + timeout;
  while (!outputEnded_ && Clock::now() < deadline) readSome(200ms);
  // Every writer of the output has ended; collect them (and any orphan that closed
  // its output early) until none is left or the deadline passes.
  while (true) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      statuses_[ended] = status;
    } else if ((ended < 0 && errno == ECHILD) || Clock::now() >= deadline) {
      break;
    } else {
      usleep(10000);
    }
  }
  // A timeout counts as failure either when the output has not ended or when the first process has
  // not been collected.
  if (!outputEnded_ || !statuses_.contains(pid_)) {
    killRemaining();
    return ::testing::AssertionFailure()
           << "the installer did not end within " << timeout.count() << " ms; the output:\n"
           << output_;
  }
  // Any collected process that ended by a signal or with a nonzero status fails the run; the first
  // one in pid order is reported.
  for (const auto& [pid, status] : statuses_) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return ::testing::AssertionFailure()
             << (pid == pid_ ? "the installer" : "process " + std::to_string(pid)) << " ended with "
             << describeStatus(status) << "; the output:\n"
             << output_;
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<pid_t> InstallerProcess::running() const {
  // Zombies are left out, so processes that ended but were not collected are not listed.
  const auto parents = parentsOfAll(true);
  std::set<pid_t> ours = {getpid()};
  // Passes repeat until nothing is added, because the map runs in pid order. With the test at 100,
  // a child at 300 and a grandchild at 200, the first pass adds only 300 and the second adds 200.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (ours.contains(parent) && ours.insert(pid).second) grew = true;
    }
  }
  ours.erase(getpid());
  return {ours.begin(), ours.end()};
}

void InstallerProcess::killRemaining() {
  // Our descendants, found through the process table, until none is left.
  for (int round = 0; round < 10; ++round) {
    // Zombies are included here, so killing them is harmless and collectExits reaps them.
    const auto parents = parentsOfAll();
    std::set<pid_t> ours = {getpid()};
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& [pid, parent] : parents) {
        if (ours.contains(parent) && ours.insert(pid).second) grew = true;
      }
    }
    ours.erase(getpid());
    if (ours.empty()) break;
    for (pid_t pid : ours) kill(pid, SIGKILL);
    usleep(20000);
    collectExits();
  }
  // Collects descendants that ended after the last round.
  collectExits();
}

}  // namespace qvd::endtoend
