// The default file manager: every operation resolves its macOS path inside the root
// and acts in the same step, on a held descriptor: the item opened by one walk
// (openInRoot), or the folder that holds it (holdEntry) with the item addressed by
// name (mkdirat, unlinkat, renameat, symlinkat, openat with O_NOFOLLOW). No path is
// ever walked twice, so a folder swapped for a link meanwhile cannot lead an operation
// out of the root. Every failure is turned into a platform error by fileError(),
// naming the macOS path. The manager keeps one thing between calls: the file that
// appends were last admitted to (see openForWriting). It is used from one thread at a
// time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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

// Writes every byte of the parts, one after the other, in as few calls as the system
// allows; 0 or the errno of the failing write.
int writeAll(int fd, std::initializer_list<std::string_view> parts) {
  std::vector<iovec> pending;
  for (const std::string_view part : parts) {
    if (!part.empty()) pending.push_back({const_cast<char*>(part.data()), part.size()});
  }
  std::size_t first = 0;
  while (first < pending.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, pending.data() + first, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    // Past what was written: whole parts, then the start of the next one.
    auto done = static_cast<std::size_t>(written);
    while (first < pending.size() && done >= pending[first].iov_len) {
      done -= pending[first].iov_len;
      ++first;
    }
    if (done > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + done;
      pending[first].iov_len -= done;
    }
  }
  return 0;
}

int writeAll(int fd, std::string_view bytes) {
  return writeAll(fd, {bytes});
}

// Makes the folder `name` in the held `folder`, with `posixPermissions` when given,
// and holds it in `made`; 0 or the errno of the step that failed.
int makeFolderAt(int folder, const std::string& name, std::optional<std::uint32_t> posixPermissions,
                 Descriptor& made) {
  if (mkdirat(folder, name.c_str(), 0777) != 0) return errno;
  made.reset(openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return errno;
  return posixPermissions ? changeMode(made.get(), *posixPermissions & 07777) : 0;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder holding the item at `path`, and the item's name; a path that cannot be
// resolved fails as the operation on it would, naming `path`.
HeldEntry heldOrFail(const std::string& path, bool writing) {
  HeldEntry entry;
  const int err = holdEntry(path, entry);
  if (err != 0) fail(err == EINVAL && writing ? EPERM : err, path, writing);
  return entry;
}

// The item at `path`, opened inside the root with `flags`; fails naming `path`.
Descriptor openedOrFail(const std::string& path, int flags, bool writing, mode_t mode = 0) {
  Descriptor fd(openInRoot(path, flags, mode));
  if (!fd.valid()) fail(errno, path, writing);
  return fd;
}

// The file at `path`, a final link followed inside the root, opened to be written
// into as a file of its own (openOwnFileAt); fails naming `path`.
Descriptor ownFileOrFail(const std::string& path, int flags, mode_t mode = 0) {
  HeldEntry entry;
  if (const int err = holdEntry(path, entry); err != 0) fail(err, path, true);
  Descriptor fd(openOwnFileAt(entry.folder.get(), entry.name.c_str(), flags, mode));
  if (!fd.valid() && errno == ELOOP) {
    // A link at the name: the entry it leads to inside the root.
    if (const int err = holdTarget(path, entry); err != 0) fail(err, path, true);
    fd.reset(openOwnFileAt(entry.folder.get(), entry.name.c_str(), flags, mode));
  }
  if (!fd.valid()) fail(errno, path, true);
  return fd;
}

constexpr std::string_view kTemporaryPrefix = ".qvdtmp-";

std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(seed);
}

// Whether `name` is a temporary file's name of this manager's pattern:
// ".qvdtmp-<process>-<counter>-<seed>", all digits.
bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  const std::string_view rest = name.substr(kTemporaryPrefix.size());
  int dashes = 0;
  for (const char c : rest) {
    if (c == '-') {
      ++dashes;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dashes == 2 && rest.front() != '-' && rest.back() != '-' &&
         rest.find("--") == std::string_view::npos;
}

// Whether the entry `name` of `folder` is the item open as `fd`.
bool namesItem(int folder, const char* name, int fd) {
  struct stat named {};
  struct stat held {};
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// A temporary file in a held folder, written and then renamed into place. Its writer
// holds a lock on it (flock) from the moment it is made until it is closed, after the
// rename: a temporary file whose lock can be taken belongs to nobody any more.
struct Temporary {
  Descriptor fd{-1};
  std::string name;
};

// Makes a new temporary file in `folder` with `mode`, locked; fails naming `path`.
Temporary makeTemporary(int folder, mode_t mode, const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Temporary temporary;
    temporary.name = std::string(kTemporaryPrefix) + uniqueSuffix();
    temporary.fd.reset(openat(folder, temporary.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!temporary.fd.valid()) {
      if (errno == EEXIST) continue;
      fail(errno, path, true);
    }
    if (flock(temporary.fd.get(), LOCK_EX | LOCK_NB) != 0) {
      // A cleanup took it for a leftover in the moment before the lock, and removes it.
      if (errno == EWOULDBLOCK) continue;
      const int err = errno;
      unlinkat(folder, temporary.name.c_str(), 0);
      fail(err, path, true);
    }
    // A cleanup that came before the lock may have removed it already.
    if (namesItem(folder, temporary.name.c_str(), temporary.fd.get())) return temporary;
  }
  fail(EEXIST, path, true);
}

// Leftovers of atomic writes and copies of earlier runs in `folder`: temporary files
// of this manager's pattern whose writer no longer holds its lock (it was killed, or
// ended otherwise, before it could rename or remove them). Removed quietly; whatever
// cannot be is left alone.
void removeLeftoverTemporaries(int folder) {
  Descriptor listed(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.valid()) return;
  DirectoryPointer dir(fdopendir(listed.get()));
  if (!dir) return;
  listed.release();
  const int found = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    if (!isTemporaryName(entry->d_name)) continue;
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const Descriptor fd(openat(found, entry->d_name, flags));
    if (!fd.valid() || checkOpenedFile(fd.get(), flags, false) != 0) continue;
    // Held for as long as the lock is ours, so no writer can start on it meanwhile.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (namesItem(found, entry->d_name, fd.get())) unlinkat(found, entry->d_name, 0);
  }
}

// Puts the temporary file `temporary` of `folder` in place as `name`, which must not
// exist; 0 or an errno.
int renameIntoEmptyPlace(int folder, const std::string& temporary, const std::string& name) {
  if (renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without that kind of rename: a new link fails as well where
  // anything stands.
  if (linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return errno;
  unlinkat(folder, temporary.c_str(), 0);
  return 0;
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

// Copies the bytes of the file open as `in` into the file open as `out`, and gives it
// the permission bits of `in`.
void copyContents(int in, int out, const std::string& source, const std::string& destination) {
  struct stat status {};
  if (fstat(in, &status) != 0) fail(errno, source, false);
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t count = read(in, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(errno, source, false);
    }
    if (count == 0) break;
    const int err = writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (err != 0) fail(err, destination, true);
  }
  if (fchmod(out, status.st_mode & 0777) != 0) fail(errno, destination, true);
}

// The regular file `name` of `folder`, opened for reading: never a FIFO or device
// that a swap put in its place since it was looked at.
Descriptor openSourceFile(int folder, const std::string& name, const std::string& source) {
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Descriptor in(openat(folder, name.c_str(), flags));
  if (!in.valid()) fail(errno, source, false);
  const int err = checkOpenedFile(in.get(), flags, false);
  if (err != 0) fail(err == EINVAL ? ENOTSUP : err, source, false);
  return in;
}

// Copies the entry `sourceName` of `sourceFolder` to the new entry `name` of `folder`:
// a link as a link, a file, or a folder with everything in it. Nothing is followed.
// A folder made is given back held; otherwise no descriptor.
Descriptor copyTree(int sourceFolder, const std::string& sourceName, int folder,
                    const std::string& name, const std::string& source,
                    const std::string& destination) {
  struct stat status {};
  if (fstatat(sourceFolder, sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(errno, source, false);
  }
  if (S_ISLNK(status.st_mode)) {
    std::string target;
    const int err = readLinkAt(sourceFolder, sourceName, target);
    if (err != 0) fail(err, source, false);
    if (symlinkat(target.c_str(), folder, name.c_str()) != 0) fail(errno, destination, true);
    return Descriptor(-1);
  }
  if (S_ISREG(status.st_mode)) {
    const Descriptor in = openSourceFile(sourceFolder, sourceName, source);
    Descriptor out(
        openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) fail(errno, destination, true);
    copyContents(in.get(), out.get(), source, destination);
    const int err = out.close();
    if (err != 0) fail(err, destination, true);
    return Descriptor(-1);
  }
  if (!S_ISDIR(status.st_mode)) fail(ENOTSUP, source, false);
  Descriptor in(
      openat(sourceFolder, sourceName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) fail(errno, source, false);
  if (mkdirat(folder, name.c_str(), 0700) != 0) fail(errno, destination, true);
  Descriptor out(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!out.valid()) fail(errno, destination, true);
  Descriptor listed(dup(in.get()));
  if (!listed.valid()) fail(errno, source, false);
  DirectoryPointer dir(fdopendir(listed.get()));
  if (!dir) fail(errno, source, false);
  listed.release();
  for (const auto& entryName : entryNames(dir.get(), source, false)) {
    copyTree(in.get(), entryName, out.get(), entryName, source + "/" + entryName,
             destination + "/" + entryName);
  }
  if (fchmod(out.get(), status.st_mode & 07777) != 0) fail(errno, destination, true);
  return out;
}

// Whether the folder `folder` lies inside the item `item` (or is it), found by
// climbing from the folder to the root.
bool isWithin(int folder, const struct stat& item) {
  Descriptor current(dup(folder));
  struct stat root {};
  const Descriptor top(openInRoot("/", O_PATH | O_DIRECTORY));
  if (!top.valid() || fstat(top.get(), &root) != 0) return false;
  for (int depth = 0; current.valid() && depth < 4096; ++depth) {
    struct stat status {};
    if (fstat(current.get(), &status) != 0) return false;
    if (status.st_dev == item.st_dev && status.st_ino == item.st_ino) return true;
    if (status.st_dev == root.st_dev && status.st_ino == root.st_ino) return false;
    current.reset(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return false;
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
  void write(std::initializer_list<std::string_view> parts) override {
    requireOpen();
    const int err = writeAll(fd_.get(), parts);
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

// The file that appends last admitted after looking at it in full (openOwnFileAt), held
// open so that its inode cannot be freed and its number given to another file while it
// is pinned; and that inode. Pinning another file lets the one before go. Safe to use
// from several threads.
class PinnedFile {
 public:
  // Whether `status` is the pinned file's, still with one link.
  bool holds(const struct stat& status) {
    const std::lock_guard lock(mutex_);
    return held_.valid() && status.st_dev == device_ && status.st_ino == inode_ &&
           status.st_nlink == 1;
  }

  // Pins the file open as `fd`; where it cannot be held, nothing is pinned.
  void pin(int fd) {
    Descriptor held(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!held.valid() || fstat(held.get(), &status) != 0) held.reset(-1);
    const std::lock_guard lock(mutex_);
    held_ = std::move(held);
    device_ = status.st_dev;
    inode_ = status.st_ino;
  }

 private:
  std::mutex mutex_;
  Descriptor held_{-1};
  dev_t device_ = 0;
  ino_t inode_ = 0;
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
    Descriptor fd = openedOrFail(path, O_RDONLY | O_DIRECTORY, false);
    DirectoryPointer dir(fdopendir(fd.get()));
    if (!dir) fail(errno, path, false);
    fd.release();
    return entryNames(dir.get(), path, false);
  }

  void createDirectory(const std::string& path, bool withIntermediateDirectories,
                       std::optional<std::uint32_t> posixPermissions) override {
    if (!withIntermediateDirectories) {
      const HeldEntry entry = heldOrFail(path, true);
      Descriptor made(-1);
      const int err = makeFolderAt(entry.folder.get(), entry.name, posixPermissions, made);
      if (err != 0) fail(err, path, true);
      return;
    }
    if (path.empty()) fail(ENOENT, path, true);
    // A folder that is there already is all that is asked. A path too long to be
    // opened is too long to be made, as for every other operation: what cannot be
    // found afterwards is never made.
    if (const Descriptor folder(openInRoot(path, O_PATH | O_DIRECTORY)); folder.valid()) return;
    if (errno == ENAMETOOLONG) fail(ENAMETOOLONG, path, true);
    // Down from the root a folder at a time, each held: a missing one is made in the
    // folder held above it; a link is followed inside the root.
    const std::vector<std::string> components = pathComponents(path);
    Descriptor folder(openInRoot("/", O_PATH | O_DIRECTORY));
    if (!folder.valid()) fail(errno, path, true);
    std::string prefix;
    for (std::size_t index = 0; index < components.size(); ++index) {
      const std::string& name = components[index];
      const bool last = index + 1 == components.size();
      prefix += '/';
      prefix += name;
      if (name != "." && name != "..") {
        const int next =
            openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
          folder.reset(next);
          continue;
        }
        if (errno == ENOENT) {
          Descriptor made(-1);
          const int err = makeFolderAt(folder.get(), name, posixPermissions, made);
          if (err == 0) {
            folder = std::move(made);
            continue;
          }
          if (err != EEXIST) fail(err, path, true);
        } else if (errno != ENOTDIR && errno != ELOOP) {
          fail(errno, path, true);
        }
      }
      // A link (or "." or ".."): whatever it leads to inside the root must be a
      // folder.
      const int next = openInRoot(prefix, O_PATH | O_DIRECTORY);
      if (next < 0) {
        const int err = errno;
        // A dangling link stands where a folder would be made: "file exists", as
        // mkdir says. Something other than a folder is in the way below.
        if (err == ENOENT) fail(EEXIST, path, true);
        fail(err == ENOTDIR && last ? EEXIST : err, path, true);
      }
      folder.reset(next);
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
    // Emptied only once it is known to be a file of its own: a FIFO never blocks the
    // open, and a file with other hard links is left as it is.
    Descriptor fd = ownFileOrFail(path, O_WRONLY | O_CREAT, 0666);
    int err = ftruncate(fd.get(), 0) == 0 ? 0 : errno;
    if (err == 0) err = writeAll(fd.get(), data);
    if (err == 0) err = fd.close();
    if (err != 0) fail(err, path, true);
  }

  std::string contentsOfFile(const std::string& path) override {
    constexpr int flags = O_RDONLY | O_NONBLOCK;
    const Descriptor fd = openedOrFail(path, flags, false);
    if (const int err = checkOpenedFile(fd.get(), flags, false); err != 0) fail(err, path, false);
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
    // The item itself: a link is removed, not what it names. Never the whole view.
    const HeldEntry entry = heldOrFail(path, true);
    removeEntry(entry.folder.get(), entry.name, path);
  }

  void copyItem(const std::string& source, const std::string& destination) override {
    copy(source, destination, std::nullopt);
  }

  std::optional<PlatformError> copyItem(const std::string& source, const std::string& destination,
                                        std::uint32_t posixPermissions) override {
    return copy(source, destination, posixPermissions);
  }

  void setPosixPermissions(const std::string& path, std::uint32_t mode) override {
    const Descriptor item = openedOrFail(path, O_PATH, true);
    const int err = changeMode(item.get(), mode & 07777);
    if (err != 0) fail(err, path, true);
  }

  void createSymbolicLink(const std::string& path, const std::string& destination) override {
    const HeldEntry entry = heldOrFail(path, true);
    if (symlinkat(destination.c_str(), entry.folder.get(), entry.name.c_str()) != 0) {
      fail(errno, path, true);
    }
  }

  std::unique_ptr<FileHandle> openForWriting(const std::string& path) override {
    // A regular file only, never a FIFO (the open does not wait for one), and never one
    // that other hard links reach, not even for an instant: a link to a file elsewhere,
    // put at the name and removed again between the open and the count, leaves one link
    // to count. The file that the last append looked at in full (openOwnFileAt) is
    // pinned: an open that lands on that very file, still with one link, needs no
    // further look, so that an entry of the log costs one open and one status as the
    // file's links are counted. Any other file is opened again, looked at in full and
    // pinned in its turn. O_NONBLOCK stays on the pinned file: on a regular file it
    // changes nothing.
    constexpr int flags = O_WRONLY | O_APPEND;
    Descriptor fd = openedOrFail(path, flags | O_NONBLOCK, true);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) fail(errno, path, true);
    if (!pinned_.holds(status)) {
      fd = ownFileOrFail(path, flags);
      pinned_.pin(fd.get());
    }
    return std::make_unique<PosixFileHandle>(fd.release(), path);
  }

 private:
  PinnedFile pinned_;

  // Copies `source` to `destination`, which must not exist: a link as a link, a folder
  // with everything in it, a file under a temporary name beside the destination that
  // is renamed into place once whole. `posixPermissions` are given to the copy through
  // its own descriptor, a file's before it is renamed into place, so that they never
  // reach anything else that stands at the destination's name. The copy stays when
  // they cannot be set; that error is given back.
  static std::optional<PlatformError> copy(const std::string& source,
                                           const std::string& destination,
                                           std::optional<std::uint32_t> posixPermissions) {
    const HeldEntry from = heldOrFail(source, false);
    const HeldEntry to = heldOrFail(destination, true);
    struct stat status {};
    if (fstatat(from.folder.get(), from.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(errno, source, false);
    }
    struct stat existing {};
    if (fstatat(to.folder.get(), to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      fail(EEXIST, destination, true);
    }
    if (S_ISREG(status.st_mode)) {
      return copyFileIntoPlace(from, to, source, destination, posixPermissions);
    }
    if (S_ISDIR(status.st_mode) && isWithin(to.folder.get(), status)) {
      fail(EINVAL, destination, true);  // a folder into itself
    }
    Descriptor made(-1);
    try {
      made = copyTree(from.folder.get(), from.name, to.folder.get(), to.name, source, destination);
    } catch (const PlatformError&) {
      // Leave nothing half copied behind; the destination did not exist before.
      try {
        removeEntry(to.folder.get(), to.name, destination);
      } catch (const PlatformError&) {
      }
      throw;
    }
    if (!posixPermissions) return std::nullopt;
    // A link has no permissions of its own; those of what it leads to are not the copy's.
    const int err = made.valid() ? changeMode(made.get(), *posixPermissions & 07777) : EOPNOTSUPP;
    if (err != 0) return fileError(err, destination, true);
    return std::nullopt;
  }

  static std::optional<PlatformError> copyFileIntoPlace(
      const HeldEntry& from, const HeldEntry& to, const std::string& source,
      const std::string& destination, std::optional<std::uint32_t> posixPermissions) {
    const Descriptor in = openSourceFile(from.folder.get(), from.name, source);
    const int folder = to.folder.get();
    removeLeftoverTemporaries(folder);
    Temporary temporary = makeTemporary(folder, 0600, destination);
    std::optional<PlatformError> permissionsError;
    int err = 0;
    try {
      copyContents(in.get(), temporary.fd.get(), source, destination);
      if (posixPermissions && fchmod(temporary.fd.get(), *posixPermissions & 07777) != 0) {
        permissionsError = fileError(errno, destination, true);
      }
      err = renameIntoEmptyPlace(folder, temporary.name, to.name);
    } catch (const PlatformError&) {
      unlinkat(folder, temporary.name.c_str(), 0);
      throw;
    }
    if (err != 0) {
      unlinkat(folder, temporary.name.c_str(), 0);
      fail(err, destination, true);
    }
    // Closed only now, after the rename: until then its lock keeps it from cleanups.
    err = temporary.fd.close();
    if (err != 0) fail(err, destination, true);
    return permissionsError;
  }

  // Writes a temporary file in the folder that holds `path` and renames it into
  // place there. A file that is replaced passes its permissions on unless
  // `posixPermissions` are given.
  static void writeAtomically(const std::string& path, const std::string& data,
                              std::optional<std::uint32_t> posixPermissions) {
    // The rename replaces whatever stands at the path, a link included.
    const HeldEntry entry = heldOrFail(path, true);
    const int folder = entry.folder.get();
    removeLeftoverTemporaries(folder);
    Temporary temporary = makeTemporary(folder, 0666, path);
    const int fd = temporary.fd.get();
    struct stat status {};
    int err = 0;
    if (posixPermissions) {
      if (fchmod(fd, *posixPermissions & 07777) != 0) err = errno;
    } else if (fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(status.st_mode)) {
      if (fchmod(fd, status.st_mode & 07777) != 0) err = errno;
    }
    if (err == 0) err = writeAll(fd, data);
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (err == 0 && renameat(folder, temporary.name.c_str(), folder, entry.name.c_str()) != 0) {
      err = errno;
    }
    if (err != 0) {
      unlinkat(folder, temporary.name.c_str(), 0);
      fail(err, path, true);
    }
    // Closed only now, after the rename: until then its lock keeps it from cleanups.
    err = temporary.fd.close();
    if (err != 0) fail(err, path, true);
  }
};

}  // namespace

FileManager& FileManager::defaultInstance() {
  static PosixFileManager instance;
  return instance;
}

}  // namespace qvd::platform
