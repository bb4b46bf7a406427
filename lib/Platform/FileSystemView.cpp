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

// The identity of a folder, to know it again.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// A path walked below the root a component at a time on descriptors, as the kernel's
// walk inside a root goes; the one walk behind openInRoot's fallback, holdTarget and
// resolveInRoot. A folder is entered by its name, never through a link; a link is
// read and its target walked in its place, from the link's folder or, absolute, from
// the root; ".." goes back to the folder the walk came from, at the root it stays
// there; at most 40 links are followed in all, final ones included. The walk holds one
// folder at a time and knows the ones it came from by their identity: a ".." that
// does not lead back to the folder it came from (moved meanwhile) ends the walk with
// EAGAIN, as the kernel's does. The walk goes on to the path's target, through final
// links as the caller asks; what is done with the target is the caller's: to open it,
// to hold it, or to name it.
class Walk {
 public:
  // What a walk does where a component is missing before the last: fail with ENOENT,
  // or keep it and every component after it by name (what is to be created there).
  enum class Missing { fail, keep };

  // A path that ends in "/" names a folder, through a final link too: its final link is
  // followed whatever `finalLink` says, and its target must be a folder.
  Walk(int rootFd, const std::string& path, Missing missing, FinalLink finalLink)
      : rootFd_(rootFd),
        missing_(missing),
        namesFolder_(!path.empty() && path.back() == '/'),
        finalLink_(namesFolder_ ? FinalLink::follow : finalLink) {
    for (auto& component : pathComponents(path)) pending_.push_back(std::move(component));
  }

  // Whether the path ends in "/".
  bool namesFolder() const { return namesFolder_; }
  // Whether a final link is followed (else it is the target itself).
  bool followsFinalLink() const { return finalLink_ == FinalLink::follow; }

  // Goes through every component to the path's target: a final link that is followed
  // gives its target in its place, link after link. 0, or an errno (ENOTDIR for a path
  // that ends in "/" and leads to anything but a folder). At a folder reached with no
  // last component left, done() tells it; else last() names the target, and
  // targetType() tells what it was when looked at (S_IFMT bits; 0: missing, to be
  // made). A link that is no link any more, or gone, by the time it is read was swapped
  // under the walk: its name is looked at again, which counts as a link followed.
  int toTarget() {
    while (true) {
      if (const int err = toLast(); err != 0) return err;
      if (done()) return 0;
      struct stat status {};
      if (fstatat(folder(), last_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
        targetType_ = 0;
        return 0;
      }
      targetType_ = status.st_mode & S_IFMT;
      if (targetType_ != S_IFLNK || !followsFinalLink()) {
        return namesFolder_ && targetType_ != S_IFDIR ? ENOTDIR : 0;
      }
      int err = follow(last_);
      if (err == EINVAL || err == ENOENT) err = retryLast();
      if (err != 0) return err;
    }
  }

  mode_t targetType() const { return targetType_; }

  // The target, when the caller acted on it, was no longer what it was when looked at
  // (swapped meanwhile): it is looked at again, as a link followed counts. 0 or ELOOP.
  int retryLast() {
    if (++links_ > kMaximumLinks) return ELOOP;
    pending_.push_front(std::move(last_));
    last_.clear();
    return 0;
  }

  bool done() const { return last_.empty(); }
  const std::string& last() const { return last_; }
  // The folder reached, which holds the last component.
  int folder() const { return folder_.valid() ? folder_.get() : rootFd_; }
  // A descriptor of its own of the folder reached; -1 with errno set.
  int takeFolder() {
    if (folder_.valid()) return folder_.release();
    return fcntl(rootFd_, F_DUPFD_CLOEXEC, 0);
  }

  // The host path of the folder reached below `root` and of the last component or
  // the components kept by name: root/entered.../last-or-kept...
  std::string hostPath(const std::string& root) const {
    std::string path = root;
    for (const auto& name : names_) path += "/" + name;
    if (!last_.empty()) path += "/" + last_;
    for (const auto& name : kept_) path += "/" + name;
    return path;
  }

 private:
  // Goes through every component but the last, then stops at the last one, which is
  // last() (never "." or ".."). 0, or an errno. At the path's end with no component
  // left to deal with (a path that ends at a folder reached, or from a missing
  // component on, kept by name), done() tells it.
  int toLast() {
    while (!pending_.empty()) {
      std::string name = std::move(pending_.front());
      pending_.pop_front();
      if (!kept_.empty()) {
        if (name == "." || name == "..") return ENOENT;
        kept_.push_back(std::move(name));
        continue;
      }
      if (name == ".") continue;
      if (name == "..") {
        if (const int err = climb(); err != 0) return err;
        continue;
      }
      if (pending_.empty()) {
        last_ = std::move(name);
        return 0;
      }
      if (const int err = enter(name); err != 0) return err;
    }
    last_.clear();
    return 0;
  }

  int enter(std::string& name) {
    const int next = openat(folder(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      Descriptor entered(next);
      struct stat status {};
      if (fstat(entered.get(), &status) != 0) return errno;
      levels_.push_back({status.st_dev, status.st_ino});
      names_.push_back(std::move(name));
      folder_ = std::move(entered);
      return 0;
    }
    const int openErr = errno;
    if (openErr == ENOENT && missing_ == Missing::keep) {
      kept_.push_back(std::move(name));
      return 0;
    }
    if (openErr != ENOTDIR && openErr != ELOOP) return openErr;
    const int err = follow(name);
    if (err != EINVAL) return err;
    if (openErr == ENOTDIR) return ENOTDIR;  // no link, no folder: a file as a folder
    // No link now: it changed under the walk; take it again, as a link counts.
    if (++links_ > kMaximumLinks) return ELOOP;
    pending_.push_front(std::move(name));
    return 0;
  }

  int climb() {
    if (levels_.empty()) return 0;  // never above the root
    levels_.pop_back();
    names_.pop_back();
    if (levels_.empty()) {
      folder_.reset(-1);
      return 0;
    }
    Descriptor parent(openat(folder(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!parent.valid() || fstat(parent.get(), &status) != 0) return errno;
    if (FolderIdentity{status.st_dev, status.st_ino} != levels_.back()) return EAGAIN;
    folder_ = std::move(parent);
    return 0;
  }

  int follow(const std::string& name) {
    std::string target;
    if (const int err = readLinkAt(folder(), name, target); err != 0) return err;
    if (++links_ > kMaximumLinks) return ELOOP;
    auto parts = pathComponents(target);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      pending_.push_front(std::move(*part));
    }
    if (target.front() == '/') {
      folder_.reset(-1);
      levels_.clear();
      names_.clear();
    }
    last_.clear();
    return 0;
  }

  int rootFd_;
  Missing missing_;
  bool namesFolder_;
  FinalLink finalLink_;
  mode_t targetType_ = 0;
  std::deque<std::string> pending_;
  Descriptor folder_{-1};               // the folder reached below the root; -1: the root
  std::vector<FolderIdentity> levels_;  // the folders entered below the root, in order
  std::vector<std::string> names_;      // ... and their names
  std::vector<std::string> kept_;       // from the first missing component on
  std::string last_;
  int links_ = 0;
};

// The walk of openByKernel done on descriptors (Walk). -1 with errno set.
int openByWalk(int rootFd, const std::string& relative, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  const auto fail = [](int err) {
    errno = err;
    return -1;
  };
  if (relative.size() >= PATH_MAX) return fail(ENAMETOOLONG);
  // O_NOFOLLOW keeps a final link, and so does O_CREAT with O_EXCL: the link is in the way.
  const bool keep = (flags & O_NOFOLLOW) != 0 || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  Walk walk(rootFd, relative, Walk::Missing::fail, keep ? FinalLink::keep : FinalLink::follow);
  if (walk.namesFolder()) flags |= O_DIRECTORY;
  while (true) {
    if (const int err = walk.toTarget(); err != 0) return fail(err);
    if (walk.done()) {
      return openat(walk.folder(), ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode);
    }
    // The target is opened by its name without following a link, as it was looked at;
    // where a link took its place meanwhile (or a folder was swapped for anything
    // else), it is looked at again.
    const int fd = openat(walk.folder(), walk.last().c_str(), flags | O_NOFOLLOW, mode);
    if (!walk.followsFinalLink()) return fd;
    if (fd >= 0) {
      struct stat status {};
      if ((flags & O_PATH) == 0 || (fstat(fd, &status) == 0 && !S_ISLNK(status.st_mode))) {
        return fd;
      }
      ::close(fd);
    } else {
      const bool swapped =
          errno == ELOOP ||
          (errno == ENOTDIR && (walk.targetType() == S_IFDIR || walk.targetType() == 0));
      if (!swapped) return -1;
    }
    if (const int err = walk.retryLast(); err != 0) return fail(err);
  }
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
  const Descriptor rootFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) {
    if (errno != ENOENT) return {{}, errno};
    // No root folder yet: everything below it is to be made.
    std::string host = root;
    for (const auto& name : pathComponents(macPath)) {
      if (name == "." || name == "..") return {{}, ENOENT};
      host += "/" + name;
    }
    return {host, 0};
  }
  Walk walk(rootFd.get(), macPath, Walk::Missing::keep, finalLink);
  if (const int err = walk.toTarget(); err != 0) return {{}, err};
  return {walk.hostPath(root), 0};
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
  if (macPath.empty()) return ENOENT;
  if (tooLongToOpen(macPath)) return ENAMETOOLONG;
  const int rootFd = rootDescriptor();
  if (rootFd < 0) return errno;
  Walk walk(rootFd, absolute(macPath), Walk::Missing::fail, FinalLink::follow);
  if (const int err = walk.toTarget(); err != 0) return err;
  if (walk.done()) return EINVAL;  // the root, or a path that ends in "." or ".."
  const int folder = walk.takeFolder();
  if (folder < 0) return errno;
  entry.folder.reset(folder);
  entry.name = walk.last();
  return 0;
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

namespace {

// Whether the file open as `fd`, whose links were counted as one in `counted`, was
// opened by that one link: `name` in `folder`, the file's only name when it was
// counted. The count leaves out a name whose removal was under way (the count is
// lowered before the name goes), and the name the file was opened by could have been
// removed or moved since the open, leaving one link elsewhere. So, after the count:
// every removal in the folder that was under way is waited for (removing a name that
// is not there waits for the folder's lock, which a removal holds until its name is
// gone); the name the file was opened by must then still stand, where it stood (the
// kernel marks a removed name, and a name once removed never stands again); and the
// folder's name must still lead to the file, as its only link.
bool countedByItsOwnName(int folder, const char* name, int fd, const struct stat& counted) {
  unlinkat(folder, ".qvd-none", 0);
  const auto opened = hostPathOfDescriptor(fd);
  const auto held = hostPathOfDescriptor(folder);
  if (!opened || !held || opened->ends_with(" (deleted)")) return false;
  std::string expected = *held;
  if (expected != "/") expected += '/';
  expected += name;
  if (*opened != expected) return false;
  struct stat named {};
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == counted.st_dev && named.st_ino == counted.st_ino && named.st_nlink == 1;
}

}  // namespace

int openOwnFileAt(int folder, const char* name, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kKernelWalkTries; ++attempt) {
    const int fd = openat(folder, name, flags, mode);
    if (fd < 0) return -1;
    struct stat status {};
    int err = fstat(fd, &status) == 0 ? 0 : errno;
    if (err == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        !countedByItsOwnName(folder, name, fd, status)) {
      // Its one link could be one elsewhere: the name is opened again.
      ::close(fd);
      continue;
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
