// The default file manager: POSIX calls on the host paths that stand for macOS paths,
// each found by the view's one resolver (resolveInRoot), so that every component,
// links included, is taken inside the root. Every failure is turned into a platform
// error by fileError(), naming the macOS path. The manager keeps no state; it is used
// from one thread at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Platform/Posix/Descriptor.h"

namespace qvd::platform {

namespace {

[[noreturn]] void fail(int err, const std::string& path, bool writing) {
  throw fileError(err, path, writing);
}

struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirectoryPointer = std::unique_ptr<DIR, DirectoryCloser>;

// The entry names of an open folder, "." and ".." left out, in the order the system
// gives them. A failed read is reported on `path`, as a read or (`writing`) a write.
std::vector<std::string> entryNames(DIR* dir, const std::string& path, bool writing) {
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) fail(errno, path, writing);
  return names;
}

// The entry names of the folder at a host path; a failure names `path`, read.
std::vector<std::string> entryNames(const std::string& host, const std::string& path) {
  DirectoryPointer dir(opendir(host.c_str()));
  if (!dir) fail(errno, path, false);
  return entryNames(dir.get(), path, false);
}

// Writes every byte; 0 or the errno of the failing write.
int writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
    const ssize_t written = ::write(fd, bytes.data() + done, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readLink(const std::string& host) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = readlink(host.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The host path of a macOS path, resolved inside the view; a path that cannot be
// resolved fails as the operation on it would, naming `path`.
std::string resolvedOrFail(const std::string& path, bool writing,
                           FinalLink finalLink = FinalLink::follow) {
  HostPath host = resolveInRoot(path, finalLink);
  if (host.error != 0) fail(host.error, path, writing);
  return withoutTrailingSlashes(std::move(host.path));
}

std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(seed);
}

// Removes the entry `name` of the folder `folder`, a folder with all it holds;
// links are removed, never followed.
void removeEntry(int folder, const std::string& name, const std::string& itemPath) {
  struct stat status {};
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(errno, itemPath, true);
  }
  if (!S_ISDIR(status.st_mode)) {
    if (unlinkat(folder, name.c_str(), 0) != 0) fail(errno, itemPath, true);
    return;
  }
  Descriptor fd(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail(errno, itemPath, true);
  DirectoryPointer dir(fdopendir(fd.get()));
  if (!dir) fail(errno, itemPath, true);
  fd.release();
  for (const auto& entryName : entryNames(dir.get(), itemPath, true)) {
    removeEntry(dirfd(dir.get()), entryName, itemPath + "/" + entryName);
  }
  dir.reset();
  if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) fail(errno, itemPath, true);
}

void copyFile(const std::string& sourceHost, const std::string& destinationHost,
              const std::string& source, const std::string& destination) {
  Descriptor in(open(sourceHost.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) fail(errno, source, false);
  struct stat status {};
  if (fstat(in.get(), &status) != 0) fail(errno, source, false);
  Descriptor out(open(destinationHost.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) fail(errno, destination, true);
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t count = read(in.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(errno, source, false);
    }
    if (count == 0) break;
    const int err = writeAll(out.get(), buffer.substr(0, static_cast<std::size_t>(count)));
    if (err != 0) fail(err, destination, true);
  }
  if (fchmod(out.get(), status.st_mode & 0777) != 0) fail(errno, destination, true);
  const int err = out.close();
  if (err != 0) fail(err, destination, true);
}

void copyTree(const std::string& sourceHost, const std::string& destinationHost,
              const std::string& source, const std::string& destination) {
  struct stat status {};
  if (lstat(sourceHost.c_str(), &status) != 0) fail(errno, source, false);
  if (S_ISLNK(status.st_mode)) {
    const std::string target = readLink(sourceHost);
    if (target.empty()) fail(errno == 0 ? EINVAL : errno, source, false);
    if (symlink(target.c_str(), destinationHost.c_str()) != 0) fail(errno, destination, true);
  } else if (S_ISREG(status.st_mode)) {
    copyFile(sourceHost, destinationHost, source, destination);
  } else if (S_ISDIR(status.st_mode)) {
    if (mkdir(destinationHost.c_str(), 0700) != 0) fail(errno, destination, true);
    for (const auto& name : entryNames(sourceHost, source)) {
      copyTree(sourceHost + "/" + name, destinationHost + "/" + name, source + "/" + name,
               destination + "/" + name);
    }
    if (chmod(destinationHost.c_str(), status.st_mode & 07777) != 0) {
      fail(errno, destination, true);
    }
  } else {
    fail(ENOTSUP, source, false);
  }
}

// A file opened for appending; owns its descriptor.
class PosixFileHandle final : public FileHandle {
 public:
  PosixFileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // The file is open for appending: every write lands at its end already.
  void seekToEnd() override { requireOpen(); }
  void write(const std::string& bytes) override {
    requireOpen();
    const int err = writeAll(fd_.get(), bytes);
    if (err != 0) fail(err, path_, true);
  }
  void close() override {
    const int err = fd_.close();
    if (err != 0) fail(err, path_, true);
  }

 private:
  void requireOpen() const {
    if (!fd_.valid()) fail(EBADF, path_, true);
  }

  Descriptor fd_;
  std::string path_;
};

class PosixFileManager final : public FileManager {
 public:
  std::string homeDirectoryForCurrentUser() override {
    return platform::homeDirectoryForCurrentUser();
  }

  std::vector<std::string> urlsForDirectory(SearchPathDirectory directory) override {
    std::string library = platform::homeDirectoryForCurrentUser() + "/Library";
    std::vector<std::string> urls;
    switch (directory) {
      case SearchPathDirectory::library:
        urls.push_back(std::move(library));
        break;
      case SearchPathDirectory::applicationSupport:
        urls.push_back(std::move(library) + "/Application Support");
        break;
    }
    return urls;
  }

  // "~" and "~/x" use the current user's home, "~name" and "~name/x" name's home
  // ("/Users/name"). A trailing "/" of an expanded path is dropped; any other path
  // comes back unchanged.
  std::string expandTildeInPath(const std::string& path) override {
    if (path.empty() || path.front() != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? slash : slash - 1);
    const std::string home =
        user.empty() ? platform::homeDirectoryForCurrentUser() : "/Users/" + user;
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    return withoutTrailingSlashes(home + rest);
  }

  bool fileExists(const std::string& path, bool* isDirectory) override {
    const Descriptor item(openInRoot(path, O_PATH));
    struct stat status {};
    if (!item.valid() || fstat(item.get(), &status) != 0) return false;
    if (isDirectory != nullptr) *isDirectory = S_ISDIR(status.st_mode);
    return true;
  }

  std::vector<std::string> contentsOfDirectory(const std::string& path) override {
    return entryNames(resolvedOrFail(path, false), path);
  }

  void createDirectory(const std::string& path, bool withIntermediateDirectories,
                       std::optional<std::uint32_t> posixPermissions) override {
    if (!withIntermediateDirectories) {
      makeFolder(resolvedOrFail(path, true, FinalLink::keep), path, posixPermissions);
      return;
    }
    // A folder that is there already is all that is asked.
    if (const Descriptor folder(openInRoot(path, O_PATH | O_DIRECTORY)); folder.valid()) return;
    // Resolved, the path holds no link: the folders from the first missing one on are
    // created below real folders inside the view.
    const std::string host = resolvedOrFail(path, true);
    struct stat status {};
    if (!host.empty() && stat(host.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) return;
      fail(EEXIST, path, true);
    }
    // Every prefix of the host path, shortest first; the last one is the folder itself.
    std::size_t position = host.empty() || host.front() != '/' ? 0 : 1;
    while (true) {
      const auto slash = host.find('/', position);
      const std::string prefix = host.substr(0, slash);
      const bool last = slash == std::string::npos;
      if (!prefix.empty()) {
        if (stat(prefix.c_str(), &status) == 0) {
          if (!S_ISDIR(status.st_mode)) fail(last ? EEXIST : ENOTDIR, path, true);
        } else if (errno == ENOENT) {
          if (mkdir(prefix.c_str(), 0777) != 0) {
            const int err = errno;
            if (err != EEXIST || stat(prefix.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
              fail(err, path, true);
            }
          } else if (posixPermissions && chmod(prefix.c_str(), *posixPermissions & 07777) != 0) {
            fail(errno, path, true);
          }
        } else {
          fail(errno, path, true);
        }
      } else if (last) {
        fail(ENOENT, path, true);
      }
      if (last) return;
      position = slash + 1;
    }
  }

  bool createFile(const std::string& path, const std::string& contents,
                  std::optional<std::uint32_t> posixPermissions) override {
    try {
      writeAtomically(path, contents, posixPermissions);
      return true;
    } catch (const PlatformError&) {
      return false;
    }
  }

  void writeData(const std::string& path, const std::string& data, bool atomically) override {
    if (atomically) {
      writeAtomically(path, data, std::nullopt);
      return;
    }
    const std::string host = resolvedOrFail(path, true);
    Descriptor fd(open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.valid()) fail(errno, path, true);
    int err = writeAll(fd.get(), data);
    if (err == 0) err = fd.close();
    if (err != 0) fail(err, path, true);
  }

  std::string contentsOfFile(const std::string& path) override {
    const std::string host = resolvedOrFail(path, false);
    Descriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) fail(errno, path, false);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) fail(errno, path, false);
    if (S_ISDIR(status.st_mode)) fail(EISDIR, path, false);
    if (!S_ISREG(status.st_mode)) fail(EINVAL, path, false);
    std::string contents;
    std::string buffer(1 << 16, '\0');
    while (true) {
      const ssize_t count = read(fd.get(), buffer.data(), buffer.size());
      if (count < 0) {
        if (errno == EINTR) continue;
        fail(errno, path, false);
      }
      if (count == 0) return contents;
      contents.append(buffer, 0, static_cast<std::size_t>(count));
    }
  }

  void removeItem(const std::string& path) override {
    // The item itself: a link is removed, not what it names.
    const std::string host = resolvedOrFail(path, true, FinalLink::keep);
    // Never the whole view (or the host's root).
    if (host == rootFolder() || host == "/") fail(EPERM, path, true);
    const std::string name = lastComponentOf(host);
    if (name.empty() || name == "." || name == "..") fail(EINVAL, path, true);
    Descriptor parent(open(parentOf(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) fail(errno, path, true);
    removeEntry(parent.get(), name, path);
  }

  void copyItem(const std::string& source, const std::string& destination) override {
    // A link is copied as a link; a link at the destination is an existing item.
    const std::string sourceHost = resolvedOrFail(source, false, FinalLink::keep);
    const std::string destinationHost = resolvedOrFail(destination, true, FinalLink::keep);
    struct stat status {};
    if (lstat(sourceHost.c_str(), &status) != 0) fail(errno, source, false);
    if (lstat(destinationHost.c_str(), &status) == 0) fail(EEXIST, destination, true);
    if (destinationHost.compare(0, sourceHost.size() + 1, sourceHost + "/") == 0) {
      fail(EINVAL, destination, true);  // a folder into itself
    }
    try {
      copyTree(sourceHost, destinationHost, source, destination);
    } catch (const PlatformError&) {
      // Leave nothing half copied behind; the destination did not exist before.
      try {
        removeItem(destination);
      } catch (const PlatformError&) {
      }
      throw;
    }
  }

  void setPosixPermissions(const std::string& path, std::uint32_t mode) override {
    if (chmod(resolvedOrFail(path, true).c_str(), mode & 07777) != 0) {
      fail(errno, path, true);
    }
  }

  void createSymbolicLink(const std::string& path, const std::string& destination) override {
    if (symlink(destination.c_str(), resolvedOrFail(path, true, FinalLink::keep).c_str()) != 0) {
      fail(errno, path, true);
    }
  }

  std::unique_ptr<FileHandle> openForWriting(const std::string& path) override {
    // Non-blocking, so that a pipe without a reader fails instead of hanging; on a
    // regular file the flag changes nothing.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    Descriptor fd(openInRoot(path, flags));
    if (!fd.valid()) fail(errno, path, true);
    return std::make_unique<PosixFileHandle>(fd.release(), path);
  }

 private:
  static void makeFolder(const std::string& host, const std::string& path,
                         std::optional<std::uint32_t> posixPermissions) {
    if (mkdir(host.c_str(), 0777) != 0) fail(errno, path, true);
    if (posixPermissions && chmod(host.c_str(), *posixPermissions & 07777) != 0) {
      fail(errno, path, true);
    }
  }

  // Writes a temporary file beside `path` and renames it into place. A file that is
  // replaced passes its permissions on unless `posixPermissions` are given.
  static void writeAtomically(const std::string& path, const std::string& data,
                              std::optional<std::uint32_t> posixPermissions) {
    // The rename replaces whatever stands at the path, a link included.
    const std::string host = resolvedOrFail(path, true, FinalLink::keep);
    if (host.empty()) fail(ENOENT, path, true);
    const std::string folder = parentOf(host);
    std::string temporary;
    Descriptor fd(-1);
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
      temporary = folder + "/.qvdtmp-" + uniqueSuffix();
      fd.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!fd.valid() && errno != EEXIST) fail(errno, path, true);
    }
    if (!fd.valid()) fail(EEXIST, path, true);
    struct stat status {};
    int err = 0;
    if (posixPermissions) {
      if (fchmod(fd.get(), *posixPermissions & 07777) != 0) err = errno;
    } else if (lstat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      if (fchmod(fd.get(), status.st_mode & 07777) != 0) err = errno;
    }
    if (err == 0) err = writeAll(fd.get(), data);
    if (err == 0 && fsync(fd.get()) != 0) err = errno;
    if (err == 0) err = fd.close();
    if (err == 0 && rename(temporary.c_str(), host.c_str()) != 0) err = errno;
    if (err != 0) {
      unlink(temporary.c_str());
      fail(err, path, true);
    }
  }
};

}  // namespace

FileManager& FileManager::defaultInstance() {
  static PosixFileManager instance;
  return instance;
}

}  // namespace qvd::platform
