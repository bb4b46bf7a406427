// Starting programs on the host with posix_spawn, in a session of their own, keeping
// our standard input, output and error. "/usr/bin/open" with one application bundle
// stands for starting that bundle's executable; the host's program of that name may be
// something else entirely and is never run.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileSystemView.h"
#include "Platform/Posix/BundleExecutable.h"
#include "Platform/Task.h"

extern char** environ;

namespace qvd::platform {

namespace {

constexpr const char* kOpen = "/usr/bin/open";

// The bundle's macOS path without trailing "/", when it names an application bundle
// (a folder "<name>.app") inside the view.
std::optional<std::string> applicationBundle(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
  const HostPath host = resolveInRoot(path);
  struct stat status {};
  if (host.error != 0 || stat(host.path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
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
      const auto program = bundle ? bundleExecutable(*bundle) : std::nullopt;
      if (!program) throw fileError(ENOENT, arguments.front(), false);
      spawn(*program, arguments.front(), {});
      return;
    }
    const HostPath program = resolveInRoot(executable);
    if (program.error != 0) throw fileError(program.error, executable, false);
    spawn(program.path, executable, arguments);
  }

 private:
  // Starts the program at host path `host` (`program` is its macOS path, for errors).
  static void spawn(const std::string& host, const std::string& program,
                    const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {host};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int failed =
        posix_spawn(&child, host.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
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
