#include "Doubles/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace qvd::doubles {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the server may take to come up, on a loaded machine.
constexpr auto kDeadline = 60s;

}  // namespace

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', from), folders.size());
    const std::string candidate = folders.substr(from, colon - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  throw std::runtime_error(name + " is not installed (scripts/setup.sh installs it)");
}

pid_t startBeside(const std::vector<std::string>& command,
                  const sandbox::EnvironmentChanges& changes, const std::string& folder,
                  const std::string& log) {
  // Everything the child needs is made before the fork: between fork and exec it only
  // makes system calls.
  const sandbox::ExecArguments arguments(command, changes);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output =
      open((folder + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (input < 0 || output < 0) {
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    throw std::runtime_error("cannot open the files for " + log);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child ends with the test program, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) _exit(127);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execve(arguments.argv()[0], arguments.argv(), arguments.envp());
    _exit(127);
  }
  close(input);
  close(output);
  if (pid < 0) throw std::runtime_error("cannot start " + command[0]);
  return pid;
}

void endBeside(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + 10s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  pid = -1;
}

std::string readLog(const std::string& folder, const std::string& log) {
  std::ifstream file(folder + "/" + log);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

XServer::XServer(const std::string& folder, Reset reset, const std::string& screen) {
  // The server writes its display number on this pipe once it takes connections; it
  // inherits the writing end.
  int numberPipe[2];
  if (pipe(numberPipe) != 0) throw std::runtime_error("pipe failed");
  fcntl(numberPipe[0], F_SETFD, FD_CLOEXEC);
  try {
    std::vector<std::string> command = {
        programOnPath("Xvfb"), "-displayfd", std::to_string(numberPipe[1]), "-screen", "0", screen,
        "-nolisten",           "tcp"};
    if (reset == Reset::never) command.push_back("-noreset");
    pid_ = startBeside(command, {}, folder, "Xvfb.log");
  } catch (...) {
    close(numberPipe[0]);
    close(numberPipe[1]);
    throw;
  }
  close(numberPipe[1]);
  std::string number;
  const auto deadline = Clock::now() + kDeadline;
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{numberPipe[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[16];
    const ssize_t size = read(numberPipe[0], chunk, sizeof chunk);
    if (size <= 0) break;
    number.append(chunk, static_cast<std::size_t>(size));
  }
  close(numberPipe[0]);
  if (number.find('\n') == std::string::npos) {
    endBeside(pid_);
    throw std::runtime_error("Xvfb did not start: " + readLog(folder, "Xvfb.log"));
  }
  // Built by appending: GCC 12 reports a false overlap (-Wrestrict) in Release for a
  // literal put before a string.
  display_.assign(1, ':');
  display_.append(number, 0, number.find('\n'));
}

}  // namespace qvd::doubles
