// The macOS view of the host's file system: one host folder stands for "/", and every
// path is resolved inside it component by component, links included. Stateless; safe
// from any thread as long as nobody changes QVD_ROOT or USER meanwhile.
#include "Platform/FileSystemView.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Posix/Descriptor.h"

namespace qvd::platform {

namespace {

// As many links as the host follows in one path before it gives up with ELOOP.
constexpr int kMaximumLinks = 40;

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Appends "/a//b/./c/../d/" as "/a/b/d" to `out`; ".." at the top stays at the top
// and never takes away what `out` held before.
void appendNormalisedAbsolutePath(std::string& out, const std::string& path) {
  const std::size_t top = out.size();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + start, end - start);
    if (component == "..") {
      const std::size_t last = out.rfind('/');
      if (last != std::string::npos && last >= top) out.resize(last);
    } else if (!component.empty() && component != ".") {
      out += '/';
      out += component;
    }
    start = end + 1;
  }
}

// The non-empty components of a path, in order.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The target text of the link `name` in the folder `folder`; an empty target is
// ENOENT, as the host has it.
std::string linkTarget(int folder, const std::string& name, int* err) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) {
      *err = errno;
      return {};
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) *err = ENOENT;
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The path that an open descriptor names, as the kernel reports it; none when it
// cannot tell.
std::optional<std::string> pathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(256, '\0');
  while (true) {
    const ssize_t length = readlink(link.c_str(), path.data(), path.size());
    if (length <= 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The root folder (see rootFolder), viewed in the environment without a copy; valid
// until the environment changes.
std::string_view rootFolderInPlace() {
  const char* value = std::getenv("QVD_ROOT");
  std::string_view root = value == nullptr ? std::string_view() : std::string_view(value);
  if (root.empty()) return "/";
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

// The root folder's descriptor, opened on first use for each value of QVD_ROOT and
// kept open (the folder is taken to stay where it is); -1 when it cannot be opened.
int rootDescriptor(std::string_view root) {
  static std::mutex mutex;
  static std::string openRoot;
  static int openFd = -1;
  const std::lock_guard lock(mutex);
  if (openFd >= 0 && openRoot == root) return openFd;
  const std::string path(root);
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (openFd >= 0) ::close(openFd);
  openFd = fd;
  openRoot = path;
  return fd;
}

// Opens an absolute macOS path below the root's descriptor with the kernel's own walk
// inside the root (openat2 with RESOLVE_IN_ROOT, which takes links and ".." exactly as
// the walk of resolveInRoot does); -1 with errno set. ENOSYS where the kernel has no
// such walk (or refuses it here).
int openBelowRoot(int rootFd, const std::string& macPath, int flags, mode_t mode) {
  const std::size_t first = macPath.find_first_not_of('/');
  const char* relative = first == std::string::npos ? "." : macPath.c_str() + first;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, rootFd, relative, &how, sizeof how);
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
  if (fd < 0 && (errno == E2BIG || errno == EPERM)) errno = ENOSYS;
  return static_cast<int>(fd);
}

// The host path of a macOS path that exists whole, found by the kernel's own walk
// inside the root (openat2 with RESOLVE_IN_ROOT, which takes links and ".." exactly as
// the walk below does) in a few calls; none where the kernel cannot do it here or
// something is missing or in the way, which the walk below then works out.
std::optional<std::string> resolvedByKernel(int rootFd, const std::string& root,
                                            const std::string& macPath, FinalLink finalLink) {
  const int fd =
      openBelowRoot(rootFd, macPath, O_PATH | (finalLink == FinalLink::keep ? O_NOFOLLOW : 0), 0);
  if (fd < 0) return std::nullopt;
  const Descriptor found(static_cast<int>(fd));
  // The kernel names real folders; the root keeps the spelling it was given.
  const auto realRoot = pathOfDescriptor(rootFd);
  const auto real = pathOfDescriptor(found.get());
  if (!realRoot || !real) return std::nullopt;
  const std::string& top = *realRoot == "/" ? std::string() : *realRoot;
  if (real->size() <= top.size() || real->compare(0, top.size(), top) != 0 ||
      (*real)[top.size()] != '/' || real->ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return root + real->substr(top.size());
}

}  // namespace

std::string rootFolder() {
  return std::string(rootFolderInPlace());
}

HostPath resolveInRoot(const std::string& macPath, FinalLink finalLink) {
  if (macPath.empty() || macPath.front() != '/') return {macPath, 0};
  const std::string root = rootFolder();
  if (root == "/") {
    std::string path;
    appendNormalisedAbsolutePath(path, macPath);
    return {path.empty() ? std::string("/") : path, 0};
  }

  Descriptor rootFolderFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFolderFd.valid() && errno != ENOENT) return {{}, errno};
  if (rootFolderFd.valid()) {
    if (auto found = resolvedByKernel(rootFolderFd.get(), root, macPath, finalLink)) {
      return {std::move(*found), 0};
    }
  }

  std::deque<std::string> pending;
  for (auto& component : componentsOf(macPath)) pending.push_back(std::move(component));
  std::vector<std::string> resolved;  // real entries, folder by folder below the root
  std::vector<std::string> missing;   // from the first component that does not exist on
  int links = 0;
  // The folder reached so far: the root's descriptor or `entered`.
  Descriptor entered(-1);
  int folder = rootFolderFd.get();

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (!rootFolderFd.valid() || !missing.empty()) {
      if (name == "." || name == "..") return {{}, ENOENT};
      missing.push_back(std::move(name));
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      // The resolved entries are real folders, so the host's ".." of the folder
      // reached is the one before it; at the root it stays there.
      if (resolved.empty()) continue;
      resolved.pop_back();
      if (resolved.empty()) {
        entered.reset(-1);
        folder = rootFolderFd.get();
        continue;
      }
      const int parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return {{}, errno};
      entered.reset(parent);
      folder = parent;
      continue;
    }

    struct stat status {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return {{}, errno};
      missing.push_back(std::move(name));
      continue;
    }
    const bool last = pending.empty();
    if (S_ISLNK(status.st_mode) && !(last && finalLink == FinalLink::keep)) {
      if (++links > kMaximumLinks) return {{}, ELOOP};
      int err = 0;
      const std::string target = linkTarget(folder, name, &err);
      if (err != 0) return {{}, err};
      const auto parts = componentsOf(target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target.front() == '/') {
        resolved.clear();
        entered.reset(-1);
        folder = rootFolderFd.get();
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) return {{}, ENOTDIR};
      const int next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return {{}, errno};
      entered.reset(next);
      folder = next;
    }
    resolved.push_back(std::move(name));
  }

  std::string host = root;
  for (const auto& name : resolved) host += "/" + name;
  for (const auto& name : missing) host += "/" + name;
  return {host, 0};
}

int openInRoot(const std::string& macPath, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  const std::string_view root = rootFolderInPlace();
  if (macPath.empty() || macPath.front() != '/' || root == "/") {
    const HostPath host = resolveInRoot(macPath);
    return ::open(host.path.c_str(), flags, mode);
  }
  if (const int rootFd = rootDescriptor(root); rootFd >= 0) {
    const int fd = openBelowRoot(rootFd, macPath, flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
  }
  const HostPath host =
      resolveInRoot(macPath, (flags & O_NOFOLLOW) != 0 ? FinalLink::keep : FinalLink::follow);
  if (host.error != 0) {
    errno = host.error;
    return -1;
  }
  return ::open(host.path.c_str(), flags, mode);
}

std::string macPath(const std::string& hostPath) {
  const std::string root = rootFolder();
  if (root == "/") return hostPath;
  if (hostPath == root) return "/";
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/') {
    return hostPath.substr(root.size());
  }
  return hostPath;
}

std::string currentUserName() {
  std::string user = environmentValue("USER");
  if (!user.empty()) return user;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(geteuid());
}

std::string homeDirectoryForCurrentUser() {
  return "/Users/" + currentUserName();
}

}  // namespace qvd::platform
