// The macOS-like file system that the platform shows the system on this host.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Posix/Descriptor.h"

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

// The host path of a macOS path, for showing and inspecting only (a sandbox's
// report, tests): an operation never acts on the string it gives, since the folders
// on it may be swapped for links before the host walks it again. Operations resolve
// and act in one step through openInRoot and holdEntry below.
//
// Inside a root (QVD_ROOT set to a folder other than "/"), every component of an
// absolute path is resolved there by the walk that openInRoot falls back on and
// holdTarget takes, as a chroot (or openat2 with RESOLVE_IN_ROOT) would: a symbolic
// link's absolute target is a macOS path taken from the root, a relative one is taken
// from the link's folder, ".." never climbs above the root, and at most 40 links are
// followed in a whole path, final ones included. The result names no symbolic link
// (but a kept final one), so the host follows nothing of it. Components from the
// first missing one on stay as they are, so that what is to be created can be; a "."
// or ".." below a missing component fails with ENOENT, any component below a
// non-folder with ENOTDIR, and more than 40 links with ELOOP. A path that ends in "/"
// names a folder, through a final link too (ENOTDIR for anything else). A path of any
// length is resolved: only opening and holding have the host's limit.
//
// Without a root, an absolute path is only normalised lexically and the host
// resolves it. A relative path is taken from the root's "/", as a macOS application
// started by the system has "/" as its current folder. Stateless.
HostPath resolveInRoot(const std::string& macPath, FinalLink finalLink = FinalLink::follow);

// Opens a macOS path inside the root in one walk that nothing can redirect: the
// kernel's own (openat2 with RESOLVE_IN_ROOT from the root's folder, held open), or
// where the kernel has none, a walk component by component on descriptors that never
// follows a link but by reading it (the walk of resolveInRoot and holdTarget; a ".."
// that does not lead back to the folder the walk came from, moved meanwhile, fails
// with EAGAIN, as the kernel's walk does). O_NOFOLLOW keeps a final link, as open(2) does;
// O_CREAT creates the file in the folder reached (through a dangling final link, its
// target inside the root). A relative path is taken from the root's "/". O_CLOEXEC is
// added. -1 with errno set.
int openInRoot(const std::string& macPath, int flags, mode_t mode = 0);

// Where an operation on one item acts: the folder that holds the path's last
// component, resolved inside the root and held open (O_PATH), and that component's
// name, which is never empty, "." or "..". The item itself is not looked at, so a
// final link is kept: an operation acts on it by name relative to `folder`
// (mkdirat, unlinkat, renameat, symlinkat, openat with O_NOFOLLOW...).
struct HeldEntry {
  Descriptor folder{-1};
  std::string name;
};

// Resolves all but the last component of `macPath` inside the root into `entry`;
// 0, or the errno of the walk (EINVAL for the root itself, or a path that ends in
// "." or ".."; ENAMETOOLONG for a path that openInRoot refuses as too long, so that
// what cannot be opened is not made or changed either).
int holdEntry(const std::string& macPath, HeldEntry& entry);

// As holdEntry, but a final link is followed inside the root, link after link, to the
// entry it leads to: a real item, or a missing one where it is to be created. The
// whole path is taken by the walk on descriptors that resolveInRoot takes, with its
// one budget of 40 links; a path that ends in "/" names a folder (ENOTDIR for anything
// else). The entry may still be swapped for a link afterwards, so it is opened with
// O_NOFOLLOW.
int holdTarget(const std::string& macPath, HeldEntry& entry);

// The non-empty components of a path, in order.
std::vector<std::string> pathComponents(const std::string& path);

// The host path that an open descriptor names, as the kernel reports it; none when it
// cannot tell.
std::optional<std::string> hostPathOfDescriptor(int fd);

// The target text of the link `name` in the held `folder` into `target`; 0, or an
// errno (EINVAL when the entry is no link, ENOENT for an empty target).
int readLinkAt(int folder, const std::string& name, std::string& target);

// Whether the item open as `fd` (with the open's `flags`) may be used as the file
// that was asked for: a regular file (else EISDIR for a folder, EINVAL for anything
// else, such as a FIFO or a device) and, with `soleLink`, one that no other hard link
// reaches as it is looked at (EMLINK). Such a file is opened with O_NONBLOCK, so that
// the open never waits (for a FIFO's other end, say); the flag is cleared here once
// the file has passed. 0 or an errno. The count of links is the file's own: it cannot
// tell that the name the file was opened by has been removed since, leaving one link
// elsewhere; openOwnFileAt makes sure of that too.
int checkOpenedFile(int fd, int flags, bool soleLink);

// Opens the file `name` of the held `folder` to write into (or, for the database
// engine, to read and write): a regular file that no other hard link reaches, so that
// nothing written into it, and no owner or mode given to it, reaches a file elsewhere.
// The file counts as alone only when its one link was the name it was opened by: once
// its links are counted, the removals under way in the folder are waited for, and
// that name must then still stand in the folder (the kernel marks an open name that
// was removed or replaced, and such a name never stands again) and still lead to the
// file with one link. Otherwise its one link could be a link elsewhere, and the name
// is opened again. Never waits, never follows a link at the name (ELOOP). EISDIR for
// a folder, EINVAL for anything else that is no regular file, EMLINK for a file with
// other links, EAGAIN when the name keeps changing. O_CLOEXEC is added. -1 with errno
// set.
int openOwnFileAt(int folder, const char* name, int flags, mode_t mode = 0);

// Changes the permission bits of the item an open descriptor (O_PATH included)
// names, never anything a link would lead to; 0 or an errno.
int changeMode(int fd, mode_t mode);

// The walk component by component that openInRoot falls back on where the kernel has
// no walk inside a root; tests turn it on to exercise it on any kernel.
void setKernelWalkAllowed(bool allowed);

// The macOS path of a host path inside the root folder; a host path outside it
// comes back unchanged.
std::string macPath(const std::string& hostPath);

// The current user's account name: USER, else the account of the process.
std::string currentUserName();

// The current user's home folder as the platform reports it: "/Users/<account name>".
std::string homeDirectoryForCurrentUser();

}  // namespace qvd::platform
