// The macOS-like file system that the platform shows the system on this host.
#pragma once

#include <sys/types.h>

#include <string>

namespace qvd::platform {

// The host folder that stands for the macOS root "/": the environment variable
// QVD_ROOT, or "/" when it is unset or empty. Read at every call.
std::string rootFolder();

// How the last component of a path is taken when it is a symbolic link: followed (to
// reach what it names) or kept (to address the link itself: removing, replacing or
// creating it).
enum class FinalLink { follow, keep };

// Where a macOS path leads on the host. `error` is 0 on success, else the errno that
// the resolution met (ELOOP, ENOTDIR, EACCES, ENOENT, ENAMETOOLONG...), and `path`
// is then empty.
struct HostPath {
  std::string path;
  int error = 0;
};

// The host path of a macOS path, the one resolver behind every operation of the
// platform that touches the file system (file manager, log, registry database,
// bundles, programs started).
//
// Inside a root (QVD_ROOT set to a folder other than "/"), every component of an
// absolute path is resolved there, as a chroot (or openat2 with RESOLVE_IN_ROOT)
// would: a symbolic link's absolute target is a macOS path taken from the root, a
// relative one is taken from the link's folder, and ".." never climbs above the root.
// The result names no symbolic link (but a kept final one), so the host follows
// nothing of it. Components from the first missing one on stay as they are, so that
// what is to be created can be; a "." or ".." below a missing component fails with
// ENOENT, any component below a non-folder with ENOTDIR, and more than 40 links with
// ELOOP.
//
// Without a root, an absolute path is only normalised lexically and the host
// resolves it. A relative path stays relative to the process's current folder either
// way. Stateless.
HostPath resolveInRoot(const std::string& macPath, FinalLink finalLink = FinalLink::follow);

// Opens a macOS path as open(2) would open the host path that resolveInRoot gives
// (O_CLOEXEC added), in one walk of the kernel's where it can; -1 with errno set.
int openInRoot(const std::string& macPath, int flags, mode_t mode = 0);

// The macOS path of a host path inside the root folder; a host path outside it
// comes back unchanged.
std::string macPath(const std::string& hostPath);

// The current user's account name: USER, else the account of the process.
std::string currentUserName();

// The current user's home folder as the platform reports it: "/Users/<account name>".
std::string homeDirectoryForCurrentUser();

}  // namespace qvd::platform
