// The benchmarks stopped by a signal while they work: by SIGTERM sent to the benchmark
// alone, and by Ctrl-C, which the terminal sends to its whole process group. Each ends
// by that signal, the children it ran end with it (none goes on alone at full
// processor use), and nothing is left in the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool holdsSandbox(const std::string& folder) {
  for (const auto& name : namesIn(folder)) {
    if (name.starts_with("qvd-sandbox-")) return true;
  }
  return false;
}

struct Case {
  const char* what;
  std::vector<std::string> command;
  int signal;
  bool wholeGroup;  // as Ctrl-C sends it; else to the benchmark alone
};

TEST(BenchmarkStopped, EndsItsChildrenAndLeavesNothing) {
  const std::vector<Case> cases = {
      {"registry_apply, SIGTERM", {QVD_REGISTRY_APPLY, "--rounds", "2", "100000"}, SIGTERM, false},
      {"registry_apply, Ctrl-C", {QVD_REGISTRY_APPLY, "--rounds", "2", "100000"}, SIGINT, true},
      {"registry_apply, SIGINT alone",
       {QVD_REGISTRY_APPLY, "--rounds", "2", "100000"},
       SIGINT,
       false},
      {"installer_end_to_end, SIGTERM",
       {QVD_INSTALLER_END_TO_END, "--rounds", "100000"},
       SIGTERM,
       false},
      {"installer_end_to_end, Ctrl-C",
       {QVD_INSTALLER_END_TO_END, "--rounds", "100000"},
       SIGINT,
       true},
  };
  const std::string base = fs::temp_directory_path().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The benchmark's temporary folder, and its output beside it.
    const std::string temporary = base + "/case-tmp";
    const std::string outputPath = base + "/case-output";
    fs::create_directory(temporary);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    const pid_t benchmark = qvd::sandbox::startProcess(c.command, {{"TMPDIR", temporary}}, input,
                                                       output, ".", -1, true);
    close(input);
    close(output);

    // Evidence that it works: a child of its own running, and a sandbox made.
    std::vector<pid_t> seen;
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      seen = childrenOf(benchmark);
      if (!seen.empty() && holdsSandbox(temporary)) break;
      seen.clear();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(seen.empty()) << "no child and sandbox within the deadline";

    kill(c.wholeGroup ? -benchmark : benchmark, c.signal);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(benchmark, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (ended == 0) {
      kill(-benchmark, SIGKILL);
      waitpid(benchmark, &status, 0);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << "wait status " << status << "\n"
        << std::ifstream(outputPath).rdbuf();

    // It ended its children before it ended itself.
    for (const pid_t child : seen) {
      EXPECT_FALSE(running(child)) << "child " << child << " goes on alone";
      if (running(child)) kill(child, SIGKILL);
    }
    EXPECT_EQ(namesIn(temporary), std::vector<std::string>{});
    // Whatever the benchmark left, its child's sandbox included once that child is gone.
    for (pid_t child : seen) {
      while (running(child) && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    fs::remove_all(temporary);
    fs::remove(outputPath);
  }
}

}  // namespace
