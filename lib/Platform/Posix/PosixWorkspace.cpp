// The workspace on the host. A file URL of an application bundle starts the bundle's
// executable, detached (double fork, new session), so that it is no child of ours;
// any other URL goes to xdg-open when the host has one. /usr/bin/open is never run.
// Every path of a bundle (its folder, Info.plist, executable) is resolved inside the
// macOS view, so that a link can never lead a start to a program outside it.
// Running applications are the current user's processes whose executable lies in
// "<Name>.app/Contents/MacOS/" inside the macOS view. Keeps no state.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileSystemView.h"
#include "Platform/Posix/BundleExecutable.h"
#include "Platform/Workspace.h"
#include "Platform/XMLDocument.h"

extern char** environ;

namespace qvd::platform {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lastComponentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isExecutableFile(const std::string& host) {
  struct stat status {};
  return stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(host.c_str(), X_OK) == 0;
}

// Starts the host's program `program` with `arguments`, detached; true when it runs.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  const Descriptor fd(open(program.c_str(), O_PATH | O_CLOEXEC));
  return fd.valid() && startProgram(fd.get(), arguments, StartMode::detached) == 0;
}

std::optional<std::string> findXdgOpen() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = folder + "/xdg-open";
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

class HostWorkspace final : public Workspace {
 public:
  bool openURL(const URL& url) override {
    if (!url.isFileURL()) {
      const auto opener = findXdgOpen();
      return opener && spawnDetached(*opener, {url.absoluteString()});
    }
    const std::string path = url.path();
    const Descriptor item(openInRoot(path, O_PATH));
    struct stat status {};
    if (!item.valid() || fstat(item.get(), &status) != 0) return false;
    if (endsWith(path, ".app") && lastComponentOf(path) != ".app" && S_ISDIR(status.st_mode)) {
      const Descriptor executable = bundleExecutable(path);
      return executable.valid() && startProgram(executable.get(), {}, StartMode::detached) == 0;
    }
    // Another file goes to the host's opener, which can only be told its host path.
    const auto opener = findXdgOpen();
    const HostPath host = resolveInRoot(path);
    return opener && host.error == 0 && spawnDetached(*opener, {host.path});
  }

  std::vector<RunningApplication> runningApplications() override {
    std::vector<RunningApplication> applications;
    std::error_code error;
    const std::string root = rootFolder();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      struct stat status {};
      if (stat(entry.path().c_str(), &status) != 0 || status.st_uid != getuid()) continue;
      std::error_code linkError;
      const std::string executable =
          std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
      if (linkError || endsWith(executable, " (deleted)")) continue;
      const std::string folder = executable.substr(0, executable.rfind('/'));
      if (!endsWith(folder, "/Contents/MacOS")) continue;
      const std::string bundle = folder.substr(0, folder.size() - 15);
      if (!endsWith(bundle, ".app") || lastComponentOf(bundle) == ".app") continue;
      if (root != "/" && macPath(bundle) == bundle) continue;  // outside the view
      applications.push_back({infoValue(macPath(bundle), "CFBundleIdentifier").value_or(""),
                              macPath(bundle), std::stoi(name)});
    }
    std::sort(applications.begin(), applications.end(), [](const auto& a, const auto& b) {
      return a.processIdentifier < b.processIdentifier;
    });
    return applications;
  }
};

}  // namespace

Workspace::~Workspace() = default;

Workspace& Workspace::defaultInstance() {
  static HostWorkspace instance;
  return instance;
}

std::vector<RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) {
  std::vector<RunningApplication> matching;
  for (auto& application : runningApplications()) {
    if (application.bundleIdentifier == bundleIdentifier)
      matching.push_back(std::move(application));
  }
  return matching;
}

}  // namespace qvd::platform
