// The benchmarks stopped by a signal while they work: by SIGTERM sent to the benchmark
// alone, and by Ctrl-C, which the terminal sends to its whole process group. Each ends
// by that signal, the children it ran end with it (none goes on alone at full
// processor use), and nothing is left in the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Sandbox/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 120s;

// The children of a process, from the kernel's list.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// Whether a process still runs: it is there and not a zombie waiting to be collected.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// The names in a folder; none where it is gone (a sandbox may be removed meanwhile).
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  return names;
}

// Whether a sandbox is being laid out in `folder`: a qvd-sandbox-* folder with something
// in it (a child fills its sandbox once it has taken its place, and works in it).
bool holdsSandbox(const std::string& folder) {
  for (const auto& name : namesIn(folder)) {
    if (name.starts_with("qvd-sandbox-") && !namesIn(folder + "/" + name).empty()) return true;
  }
  return false;
}

// A benchmark started in a process group of its own with a temporary folder of its
// own, once it works: a child of its own runs and a sandbox is being laid out.
class WorkingBenchmark {
 public:
  explicit WorkingBenchmark(const std::vector<std::string>& command) {
    const std::string base = fs::temp_directory_path().string();
    temporary_ = base + "/case-tmp";
    outputPath_ = base + "/case-output";
    fs::create_directory(temporary_);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input < 0 || output < 0) throw std::runtime_error("cannot open the benchmark's files");
    pid_ =
        qvd::sandbox::startProcess(command, {{"TMPDIR", temporary_}}, input, output, ".", -1, true);
    close(input);
    close(output);
    while (Clock::now() < deadline_) {
      children_ = childrenOf(pid_);
      if (!children_.empty() && holdsSandbox(temporary_)) return;
      children_.clear();
      std::this_thread::sleep_for(1ms);
    }
  }
  ~WorkingBenchmark() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const pid_t child : children_) {
      if (running(child)) kill(child, SIGKILL);
      while (running(child) && Clock::now() < deadline_) std::this_thread::sleep_for(1ms);
    }
    std::error_code ignored;
    fs::remove_all(temporary_, ignored);
    fs::remove(outputPath_, ignored);
  }
  WorkingBenchmark(const WorkingBenchmark&) = delete;
  WorkingBenchmark& operator=(const WorkingBenchmark&) = delete;

  // The children seen running once it worked; none when it did not within the deadline.
  const std::vector<pid_t>& children() const { return children_; }
  const std::string& temporary() const { return temporary_; }

  // Sends `signal` (to its whole group where `wholeGroup`) and answers its wait status.
  int stop(int signal, bool wholeGroup) {
    kill(wholeGroup ? -pid_ : pid_, signal);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline_) {
      std::this_thread::sleep_for(1ms);
    }
    if (ended == 0) return -1;  // the destructor kills it
    pid_ = -1;
    return status;
  }

  std::string output() const {
    std::ostringstream text;
    text << std::ifstream(outputPath_).rdbuf();
    return text.str();
  }

 private:
  const Clock::time_point deadline_ = Clock::now() + kDeadline;
  std::string temporary_;
  std::string outputPath_;
  pid_t pid_ = -1;
  std::vector<pid_t> children_;
};

const std::vector<std::string> kRegistryApply = {QVD_REGISTRY_APPLY, "--rounds", "2", "100000"};
const std::vector<std::string> kInstallerEndToEnd = {QVD_INSTALLER_END_TO_END, "--rounds",
                                                     "100000"};

TEST(BenchmarkStopped, EndsItsChildrenAndLeavesNothing) {
  struct Case {
    const char* what;
    const std::vector<std::string>& command;
    int signal;
    bool wholeGroup;  // as Ctrl-C sends it; else to the benchmark alone
  };
  const Case cases[] = {
      {"registry_apply, SIGTERM", kRegistryApply, SIGTERM, false},
      {"registry_apply, Ctrl-C", kRegistryApply, SIGINT, true},
      {"registry_apply, SIGINT alone", kRegistryApply, SIGINT, false},
      {"registry_apply, SIGHUP", kRegistryApply, SIGHUP, false},
      {"installer_end_to_end, SIGTERM", kInstallerEndToEnd, SIGTERM, false},
      {"installer_end_to_end, Ctrl-C", kInstallerEndToEnd, SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WorkingBenchmark benchmark(c.command);
    ASSERT_FALSE(benchmark.children().empty()) << "no child and sandbox within the deadline";
    const int status = benchmark.stop(c.signal, c.wholeGroup);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << "wait status " << status << "\n"
        << benchmark.output();
    // It ended its children before it ended itself, and removed what they had made.
    for (const pid_t child : benchmark.children()) {
      EXPECT_FALSE(running(child)) << "child " << child << " goes on alone";
    }
    EXPECT_EQ(namesIn(benchmark.temporary()), std::vector<std::string>{});
  }
}

// Killed outright, a benchmark can clean nothing up; but the store's or the baseline's
// run does not go on alone: it is killed with its parent. (This process adopts it once
// its parent is gone, so that its end, and how it ended, can be seen.)
TEST(BenchmarkStopped, KilledOutrightItsChildIsKilledWithIt) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  WorkingBenchmark benchmark(kRegistryApply);
  ASSERT_FALSE(benchmark.children().empty()) << "no child and sandbox within the deadline";
  const int status = benchmark.stop(SIGKILL, false);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const auto deadline = Clock::now() + kDeadline;
  for (const pid_t child : benchmark.children()) {
    int childStatus = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &childStatus, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(ended, child) << "child " << child << " goes on alone";
    EXPECT_TRUE(WIFSIGNALED(childStatus) && WTERMSIG(childStatus) == SIGKILL)
        << "child " << child << " went on alone and ended with wait status " << childStatus;
  }
}

}  // namespace
