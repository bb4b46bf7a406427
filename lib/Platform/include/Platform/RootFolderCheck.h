// Whether this host can stand for a Mac's file system as the environment asks.
#pragma once

#include <optional>
#include <string>

namespace qvd::platform {

// Why the platform cannot start with the root folder the environment names; none when
// it can. QVD_ROOT must name an existing folder; unset (or empty), the host's "/"
// serves only where it has a /Users folder. Looks and creates nothing else.
std::optional<std::string> rootFolderRefusal();

// A word on what the installer does with a USER that names no account: an empty one,
// which counts as unset, or one that is "." or ".." or holds a "/", taken as it is for
// the home folder /Users/<USER>. None for an account name, or when USER is unset.
std::optional<std::string> accountNameWarning();

// Sets QVD_ROOT, where it names a folder, to that folder's absolute path without links,
// "." or "..", so that the paths the platform takes from it (the main bundle's macOS
// path among them) and the relaunched program, which inherits it, agree. Called once
// at start, after rootFolderRefusal.
void makeRootFolderCanonical();

}  // namespace qvd::platform
