/*
 * Runs a command to its end with standard input from /dev/null and its standard output and error
 * written to two temporary files, then reads both back into a CommandResult. It polls the child
 * without blocking for up to 60 seconds, kills and reaps it when that passes, and keeps status -1
 * for a signal or a timeout.
 */
#include "CommandRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "Sandbox/Process.h"

namespace qvd::endtoend {

namespace {

std::string contentsOf(std::FILE* file) {
  std::string text;
  // The child's writes moved the shared file offset, so reading starts again from the beginning.
  std::rewind(file);
  char chunk[4096];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    text.append(chunk, count);
  }
  return text;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& changes,
                         const std::string& workingFolder) {
  std::FILE* output = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  if (output == nullptr || errors == nullptr) throw std::runtime_error("no temporary file");
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) throw std::runtime_error("no /dev/null");
  pid_t pid = -1;
  bool failed = false;
  try {
    pid =
        sandbox::startProcess(argv, changes, input, fileno(output), workingFolder, fileno(errors));
  } catch (const std::runtime_error&) {
    // The failure is only noted here; the temporary files still get closed before the throw at the
    // end.
    failed = true;
  }
  close(input);
  CommandResult result;
  if (!failed) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running at the deadline: SIGKILL, then a blocking wait reaps it, leaving status at -1.
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
  }
  result.output = contentsOf(output);
  result.errors = contentsOf(errors);
  std::fclose(output);
  std::fclose(errors);
  if (failed) throw std::runtime_error("cannot start " + argv.front());
  return result;
}

}  // namespace qvd::endtoend
