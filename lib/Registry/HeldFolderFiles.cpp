// The engine's unix file system, with two changes: a file's full name is the name it
// was given (the unix one resolves links in it by walking the host's paths), and its
// system calls on names of a held folder ("/proc/self/fd/<folder>/<file>") act on
// that folder's descriptor by name, never following a link at the file. The same
// names would reach the held folder through the kernel's own link to it, too, for any
// call not taken over here; names of other folders go to the system as before.
#include "Registry/HeldFolderFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "Platform/FileSystemView.h"

namespace qvd::detail {

namespace {

constexpr std::string_view kPrefix = "/proc/self/fd/";

std::mutex heldLock;
std::set<int>& heldFolders() {
  static std::set<int> folders;
  return folders;
}

// The held folder and the file's name in it ("" for the folder itself) of a name of
// ours; false for any other name.
bool splitHeldName(const char* path, int& folder, const char*& name) {
  if (path == nullptr || std::strncmp(path, kPrefix.data(), kPrefix.size()) != 0) return false;
  const char* digits = path + kPrefix.size();
  int fd = 0;
  const char* end = digits;
  while (*end >= '0' && *end <= '9' && end - digits < 9) fd = fd * 10 + (*end++ - '0');
  if (end == digits || (*end != '/' && *end != '\0')) return false;
  const char* rest = *end == '/' ? end + 1 : end;
  if (std::strchr(rest, '/') != nullptr) return false;
  {
    const std::lock_guard guard(heldLock);
    if (heldFolders().count(fd) == 0) return false;
  }
  folder = fd;
  name = rest;
  return true;
}

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using UnlinkCall = int (*)(const char*);
using AccessCall = int (*)(const char*, int);

OpenCall systemOpen;
StatCall systemStat;
StatCall systemLinkStat;
UnlinkCall systemUnlink;
AccessCall systemAccess;

// A file in a held folder is opened only as a regular file that no other hard link
// reaches, and without waiting: a FIFO where the journal goes never blocks the engine,
// and the engine never writes (or, as the superuser, gives an owner to) a file
// elsewhere through a link placed in the folder.
int heldOpen(const char* path, int flags, int mode) {
  int folder;
  const char* name;
  if (!splitHeldName(path, folder, name)) return systemOpen(path, flags, mode);
  if (*name == '\0') return openat(folder, ".", flags | O_CLOEXEC, static_cast<mode_t>(mode));
  return platform::openOwnFileAt(folder, name, flags, static_cast<mode_t>(mode));
}

// A status by name in a held folder never follows a link at the file, whether the
// engine asked as stat or as lstat; other names go to `system`.
int heldStatus(StatCall system, const char* path, struct stat* status) {
  int folder;
  const char* name;
  if (!splitHeldName(path, folder, name)) return system(path, status);
  if (*name == '\0') return fstat(folder, status);
  return fstatat(folder, name, status, AT_SYMLINK_NOFOLLOW);
}

int heldStat(const char* path, struct stat* status) {
  return heldStatus(systemStat, path, status);
}

int heldLinkStat(const char* path, struct stat* status) {
  return heldStatus(systemLinkStat, path, status);
}

int heldUnlink(const char* path) {
  int folder;
  const char* name;
  if (!splitHeldName(path, folder, name)) return systemUnlink(path);
  if (*name == '\0') {
    errno = EISDIR;
    return -1;
  }
  return unlinkat(folder, name, 0);
}

int heldAccess(const char* path, int mode) {
  int folder;
  const char* name;
  if (!splitHeldName(path, folder, name)) return systemAccess(path, mode);
  return faccessat(folder, *name == '\0' ? "." : name, mode, AT_SYMLINK_NOFOLLOW);
}

// A name is full as it is given (the engine makes every journal name from it).
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

sqlite3_vfs fileSystem;

void registerFileSystem() {
  sqlite3_initialize();
  sqlite3_vfs* unix = sqlite3_vfs_find("unix");
  if (unix == nullptr) return;
  const auto take = [&](const char* call, auto& original, auto replacement) {
    original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(
        unix->xGetSystemCall(unix, call));
    if (original != nullptr) {
      unix->xSetSystemCall(unix, call, reinterpret_cast<sqlite3_syscall_ptr>(replacement));
    }
  };
  take("open", systemOpen, &heldOpen);
  take("stat", systemStat, &heldStat);
  take("lstat", systemLinkStat, &heldLinkStat);
  take("unlink", systemUnlink, &heldUnlink);
  take("access", systemAccess, &heldAccess);
  fileSystem = *unix;
  fileSystem.zName = "qvd-held-folder";
  fileSystem.pNext = nullptr;
  fileSystem.xFullPathname = &fullPathname;
  sqlite3_vfs_register(&fileSystem, 0);
}

}  // namespace

const char* heldFolderFileSystem() {
  static std::once_flag once;
  std::call_once(once, registerFileSystem);
  return fileSystem.zName;
}

std::string holdFolderFor(int folder, const std::string& name) {
  {
    const std::lock_guard guard(heldLock);
    heldFolders().insert(folder);
  }
  std::string path(kPrefix);
  path += std::to_string(folder);
  path += '/';
  path += name;
  return path;
}

void releaseHeldFolder(int folder) {
  const std::lock_guard guard(heldLock);
  heldFolders().erase(folder);
}

}  // namespace qvd::detail
