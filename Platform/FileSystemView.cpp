// The macOS view of the host's file system: one host folder stands for "/", and every
// path is resolved inside it, links included. The root's folder is held open, and a
// path is walked from it in one step that yields a descriptor (the kernel's walk inside
// a root, or ours on descriptors), so that nothing swapped on the way meanwhile can
// lead outside. Safe from any thread as long as nobody changes QVD_ROOT or USER
// meanwhile.
#include "Platform/FileSystemView.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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
// kept open (the folder is taken to stay where it is); -1 with errno set when it
// cannot be opened.
int rootDescriptor() {
  static std::mutex mutex;
  static std::string openRoot;
  static int openFd = -1;
  const std::string_view root = rootFolderInPlace();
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

// Off only in tests, which exercise the walk on descriptors on any kernel.
std::atomic<bool> kernelWalkAllowed{true};

// How often a walk of the kernel's that met a rename or mount under way is tried
// again before the walk on descriptors takes over.
constexpr int kKernelWalkTries = 16;

// Opens a path below the root's descriptor with the kernel's own walk inside the root
// (openat2 with RESOLVE_IN_ROOT, which takes links and ".." as a chroot would); -1
// with errno set. ENOSYS where the kernel has no such walk (or refuses it here), or
// where renames kept it from finishing.
int openByKernel(int rootFd, const char* relative, int flags, mode_t mode) {
  if (!kernelWalkAllowed.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < kKernelWalkTries; ++attempt) {
    const long fd = syscall(SYS_openat2, rootFd, relative, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == E2BIG || errno == EPERM || errno == ENOSYS) break;
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
  errno = ENOSYS;
  return -1;
}

// The walk of openByKernel done on descriptors, a component at a time: each folder is
// entered with O_NOFOLLOW, and a link is read and its target walked from the link's
// folder (or, absolute, from the root); ".." pops back to the folder entered before,
// never above the root. -1 with errno set.
int openByWalk(int rootFd, const std::string& relative, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  if (relative.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A path that ends in "/" names a folder, through a final link too.
  if (!relative.empty() && relative.back() == '/') flags = (flags & ~O_NOFOLLOW) | O_DIRECTORY;
  std::deque<std::string> pending;
  for (auto& component : pathComponents(relative)) pending.push_back(std::move(component));
  std::vector<Descriptor> entered;  // the folders below the root, outermost first
  const auto folder = [&] { return entered.empty() ? rootFd : entered.back().get(); };
  const auto fail = [](int err) {
    errno = err;
    return -1;
  };
  int links = 0;
  const auto follow = [&](const std::string& name) {
    std::string target;
    const int err = readLinkAt(folder(), name, target);
    if (err != 0) return err;
    if (++links > kMaximumLinks) return ELOOP;
    const auto parts = pathComponents(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    if (target.front() == '/') entered.clear();
    return 0;
  };

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (name == "." || name == "..") {
      if (name == ".." && !entered.empty()) entered.pop_back();
      if (last) return openat(folder(), ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
      continue;
    }
    if (!last) {
      const int next =
          openat(folder(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        entered.emplace_back(next);
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return -1;
      const int err = follow(name);
      if (err != 0) return fail(err == EINVAL ? ENOTDIR : err);
      continue;
    }
    if ((flags & O_NOFOLLOW) != 0) return openat(folder(), name.c_str(), flags, mode);
    const int fd = openat(folder(), name.c_str(), flags | O_NOFOLLOW, mode);
    const int openErr = fd >= 0 ? 0 : errno;
    if (fd >= 0) {
      struct stat status {};
      if ((flags & O_PATH) == 0 || (fstat(fd, &status) == 0 && !S_ISLNK(status.st_mode))) {
        return fd;
      }
      ::close(fd);
    } else if (openErr != ELOOP && openErr != ENOTDIR) {
      return -1;
    }
    const int err = follow(name);
    if (err == EINVAL && openErr == ENOTDIR) return fail(ENOTDIR);  // no link, no folder
    if (err == EINVAL) {
      // No link now: it changed under the walk; take it again, as a link counts.
      if (++links > kMaximumLinks) return fail(ELOOP);
      pending.push_front(std::move(name));
      continue;
    }
    if (err != 0) return fail(err);
  }
  return openat(folder(), ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
}

// Opens a macOS path below the root's descriptor, by the kernel's walk or else by the
// walk on descriptors; -1 with errno set.
int openBelowRoot(int rootFd, const std::string& macPath, int flags, mode_t mode) {
  const std::size_t first = macPath.find_first_not_of('/');
  const char* relative = first == std::string::npos ? "." : macPath.c_str() + first;
  const int fd = openByKernel(rootFd, relative, flags, mode);
  if (fd >= 0 || errno != ENOSYS) return fd;
  return openByWalk(rootFd, relative, flags, mode);
}

// Where the item open as `fd` lies below the root open as `rootFd`, as the kernel
// names it (real folders, no links): "" for the root itself, else "/a/b". None when
// the kernel cannot tell, or the item is outside the root or gone.
std::optional<std::string> belowRoot(int rootFd, int fd) {
  const auto realRoot = hostPathOfDescriptor(rootFd);
  const auto real = hostPathOfDescriptor(fd);
  if (!realRoot || !real) return std::nullopt;
  const std::string& top = *realRoot == "/" ? std::string() : *realRoot;
  if (real->compare(0, top.size(), top) != 0 ||
      (real->size() > top.size() && (*real)[top.size()] != '/') || real->ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return real->substr(top.size());
}

// The host path of a macOS path that exists whole, found by the kernel's own walk
// inside the root (openat2 with RESOLVE_IN_ROOT, which takes links and ".." exactly as
// the walk below does) in a few calls; none where the kernel cannot do it here or
// something is missing or in the way, which the walk below then works out.
std::optional<std::string> resolvedByKernel(int rootFd, const std::string& root,
                                            const std::string& macPath, FinalLink finalLink) {
  const std::size_t first = macPath.find_first_not_of('/');
  const char* relative = first == std::string::npos ? "." : macPath.c_str() + first;
  const int fd =
      openByKernel(rootFd, relative, O_PATH | (finalLink == FinalLink::keep ? O_NOFOLLOW : 0), 0);
  if (fd < 0) return std::nullopt;
  const Descriptor found(fd);
  // The kernel names real folders; the root keeps the spelling it was given.
  const auto below = belowRoot(rootFd, found.get());
  if (!below) return std::nullopt;
  return root + *below;
}

// An absolute macOS path: a relative one is taken from "/".
std::string absolute(const std::string& macPath) {
  return !macPath.empty() && macPath.front() == '/' ? macPath : "/" + macPath;
}

// Whether a macOS path is longer than a path that may be opened: the host's limit,
// counted as the kernel counts it, below the root's "/".
bool tooLongToOpen(const std::string& macPath) {
  const std::size_t first = macPath.find_first_not_of('/');
  return first != std::string::npos && macPath.size() - first >= PATH_MAX;
}

}  // namespace

std::vector<std::string> pathComponents(const std::string& path) {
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

std::optional<std::string> hostPathOfDescriptor(int fd) {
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

std::string rootFolder() {
  return std::string(rootFolderInPlace());
}

HostPath resolveInRoot(const std::string& givenPath, FinalLink finalLink) {
  if (givenPath.empty()) return {givenPath, 0};
  const std::string macPath = absolute(givenPath);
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
  for (auto& component : pathComponents(macPath)) pending.push_back(std::move(component));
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
      const auto parts = pathComponents(target);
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
  if (macPath.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int rootFd = rootDescriptor();
  if (rootFd < 0) return -1;
  return openBelowRoot(rootFd, absolute(macPath), flags | O_CLOEXEC, mode);
}

int readLinkAt(int folder, const std::string& name, std::string& target) {
  int err = 0;
  target = linkTarget(folder, name, &err);
  return err;
}

int holdEntry(const std::string& macPath, HeldEntry& entry) {
  if (macPath.empty()) return ENOENT;
  if (tooLongToOpen(macPath)) return ENAMETOOLONG;
  std::string path = absolute(macPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  path.resize(slash == 0 ? 1 : slash);
  const int folder = openInRoot(path, O_PATH | O_DIRECTORY);
  if (folder < 0) return errno;
  entry.folder.reset(folder);
  entry.name = std::move(name);
  return 0;
}

int holdTarget(const std::string& macPath, HeldEntry& entry) {
  std::string path = macPath;
  for (int links = 0;; ++links) {
    const int err = holdEntry(path, entry);
    if (err != 0) return err;
    struct stat status {};
    if (fstatat(entry.folder.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISLNK(status.st_mode)) return 0;
    if (links == kMaximumLinks) return ELOOP;
    std::string target;
    if (const int linkErr = readLinkAt(entry.folder.get(), entry.name, target); linkErr != 0) {
      return linkErr == EINVAL ? 0 : linkErr;
    }
    if (target.front() == '/') {
      path = std::move(target);
      continue;
    }
    // A relative target is taken from the link's folder: the real folder held, named
    // by its path inside the root (it holds no link, so ".." there is its parent).
    const int rootFd = rootDescriptor();
    const auto folder = rootFd < 0 ? std::nullopt : belowRoot(rootFd, entry.folder.get());
    if (!folder) return ENOENT;
    path = *folder + "/" + target;
  }
}

namespace {

// Whether `status`, of the item open as `fd` with `flags`, is a regular file's (and,
// with `soleLink`, one with no other link), which is then made to block again; 0, or
// EISDIR for a folder, EINVAL for anything else, EMLINK for other links.
int admitFile(int fd, int flags, const struct stat& status, bool soleLink) {
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (soleLink && status.st_nlink > 1) return EMLINK;
  if ((flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

int checkOpenedFile(int fd, int flags, bool soleLink) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return errno;
  return admitFile(fd, flags, status, soleLink);
}

int openOwnFileAt(int folder, const char* name, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kKernelWalkTries; ++attempt) {
    const int fd = openat(folder, name, flags, mode);
    if (fd < 0) return -1;
    struct stat status {};
    int err = fstat(fd, &status) == 0 ? 0 : errno;
    if (err == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) {
      // One link, and the name it was opened by still stands: then that name is the
      // file's only link. Had the name been removed or replaced since the open, the
      // one link counted could be one elsewhere; the name is opened again. A removal
      // under way when the links were counted is over once the folder can be changed
      // again: a removal of a name that is not there waits for that.
      unlinkat(folder, ".qvd-none", 0);
      const auto opened = hostPathOfDescriptor(fd);
      if (!opened || opened->ends_with(" (deleted)")) {
        ::close(fd);
        continue;
      }
    }
    // Judged on the one count above: a count taken again could be one that a removal
    // since has lowered.
    if (err == 0) err = admitFile(fd, flags, status, true);
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
  }
  errno = EAGAIN;
  return -1;
}

int changeMode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  // A descriptor opened with O_PATH: the item it names is reached through the
  // process's own link to it, which leads to that very item and nowhere else.
  struct stat status {};
  if (fstat(fd, &status) != 0) return errno;
  if (S_ISLNK(status.st_mode)) return EOPNOTSUPP;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return chmod(self.c_str(), mode) == 0 ? 0 : errno;
}

void setKernelWalkAllowed(bool allowed) {
  kernelWalkAllowed.store(allowed, std::memory_order_relaxed);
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
