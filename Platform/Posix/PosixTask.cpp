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
#include "Platform/Task.h"
#include "Platform/XMLDocument.h"

extern char** environ;

namespace qvd::platform {

namespace {

constexpr const char* kOpen = "/usr/bin/open";

bool isFolder(const std::string& host) {
  struct stat status {};
  return stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The executable of the application bundle at a macOS path:
// Contents/MacOS/<CFBundleExecutable>, else the bundle's name without ".app".
std::optional<std::string> bundleExecutable(const std::string& bundle) {
  std::string path = bundle;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return std::nullopt;
  if (!isFolder(hostPath(path))) return std::nullopt;
  std::string executable = name.substr(0, name.size() - 4);
  try {
    const auto info = XMLDocument::contentsOfURL(URL::fileURL(path + "/Contents/Info.plist"));
    const auto nodes = info.nodesForXPath(
        "/plist/dict/key[. = 'CFBundleExecutable']/following-sibling::*[1][self::string]");
    if (!nodes.empty() && !nodes.front().stringValue().empty()) {
      executable = nodes.front().stringValue();
    }
  } catch (const PlatformError&) {
    // No readable Info.plist: the bundle's name stands for its executable.
  }
  if (executable == "." || executable == ".." || executable.find('/') != std::string::npos) {
    return std::nullopt;
  }
  return path + "/Contents/MacOS/" + executable;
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
      const auto program = bundleExecutable(arguments.front());
      if (!program) throw fileError(ENOENT, arguments.front(), false);
      spawn(*program, {});
      return;
    }
    spawn(executable, arguments);
  }

 private:
  static void spawn(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string host = hostPath(program);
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
    const int failed = posix_spawn(&child, host.c_str(), nullptr, &attributes, argv.data(), environ);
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
