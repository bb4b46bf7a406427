// Starting programs on the host, in a session of their own, keeping our standard
// input, output and error; each is opened inside the root and started from that
// descriptor. "/usr/bin/open" with one application bundle stands for starting that
// bundle's executable; the host's program of that name may be something else entirely
// and is never run.
#include <cerrno>
#include <optional>
#include <string>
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
      const Descriptor program = bundle ? bundleExecutable(*bundle) : Descriptor(-1);
      if (!program.valid()) throw fileError(ENOENT, arguments.front(), false);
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

ProcessLauncher::~ProcessLauncher() = default;

ProcessLauncher& ProcessLauncher::defaultInstance() {
  static HostProcessLauncher instance;
  return instance;
}

}  // namespace qvd::platform
