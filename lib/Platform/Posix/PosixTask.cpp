// Starting programs on the host, in a session of their own, keeping our standard
// input, output and error; each is opened inside the root and started from that
// descriptor. "/usr/bin/open" with one application bundle stands for starting that
// bundle's executable; the host's program of that name may be something else entirely
// and is never run. The relaunch of the main bundle may instead replace this process
// (see setInPlaceRelaunch).
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Posix/BundleExecutable.h"
#include "Platform/Task.h"

namespace qvd::platform {

namespace {

constexpr const char* kOpen = "/usr/bin/open";

// The bundle's macOS path without trailing "/", when it names an application bundle
// ("<name>.app"); whether it is one is found when its executable is opened.
std::optional<std::string> applicationBundle(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
  return path;
}

// Set by setInPlaceRelaunch: the relaunch replaces this process.
std::function<std::vector<std::string>()>& inPlaceRelaunch() {
  static std::function<std::vector<std::string>()> environment;
  return environment;
}

// Whether the program held as `program` is the very file this process runs (found
// through the descriptor and the kernel's link to our executable, not by path, which a
// swapped folder may change).
bool isOwnExecutable(const Descriptor& program) {
  struct stat opened {};
  struct stat running {};
  return fstat(program.get(), &opened) == 0 && stat("/proc/self/exe", &running) == 0 &&
         opened.st_dev == running.st_dev && opened.st_ino == running.st_ino;
}

// Starts the program held as `program` in place of this process, with the environment
// for programs and `additions`; returns only when that fails, with the errno.
int replaceProcess(const Descriptor& program, const std::vector<std::string>& additions) {
  std::fflush(nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<std::string> variables = environmentForPrograms();
  variables.insert(variables.end(), additions.begin(), additions.end());
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  return replaceProcessImage(program.get(), {}, environment.data());
}

class HostProcessLauncher final : public ProcessLauncher {
 public:
  void launch(const std::string& executable, const std::vector<std::string>& arguments) override {
    if (executable == kOpen) {
      if (arguments.size() != 1) {
        throw PlatformError(NSCocoaErrorDomain, fileNoSuchFile,
                            "open takes the path of one application bundle here",
                            {{"NSFilePath", kOpen}});
      }
      const auto bundle = applicationBundle(arguments.front());
      if (!bundle) throw fileError(ENOENT, arguments.front(), false);
      const Descriptor program = bundleExecutable(*bundle);
      // Why it cannot be run: missing, not executable, a folder...
      if (!program.valid()) throw fileError(errno, arguments.front(), false);
      if (inPlaceRelaunch() && isOwnExecutable(program)) {
        throw fileError(replaceProcess(program, inPlaceRelaunch()()), arguments.front(), false);
      }
      start(program, arguments.front(), {});
      return;
    }
    const Descriptor program = openExecutable(executable);
    if (!program.valid()) throw fileError(errno, executable, false);
    start(program, executable, arguments);
  }

 private:
  // Starts the program held as `fd` (`program` is its macOS path, for errors).
  static void start(const Descriptor& fd, const std::string& program,
                    const std::vector<std::string>& arguments) {
    const int failed = startProgram(fd.get(), arguments, StartMode::ownSession);
    if (failed != 0) throw fileError(failed, program, false);
  }
};

}  // namespace

void setInPlaceRelaunch(std::function<std::vector<std::string>()> environment) {
  inPlaceRelaunch() = std::move(environment);
}

ProcessLauncher::~ProcessLauncher() = default;

ProcessLauncher& ProcessLauncher::defaultInstance() {
  static HostProcessLauncher instance;
  return instance;
}

}  // namespace qvd::platform
