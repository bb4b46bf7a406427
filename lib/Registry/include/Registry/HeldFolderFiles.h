// Database files reached through a folder held open: the engine opens, checks and
// removes the database file and its journal by name relative to that folder, never
// by walking a path on the host, so that the folder cannot be swapped for a link to
// somewhere else while a connection uses it.
#pragma once

#include <string>

namespace qvd::detail {

// The name of the engine's file system ("VFS") that does this, registered on first
// use beside the default one, which it leaves as it is.
const char* heldFolderFileSystem();

// Holds `folder` (a descriptor of a folder) for the engine until releaseHeldFolder,
// and gives the name by which the engine opens the file `name` in it.
std::string holdFolderFor(int folder, const std::string& name);
void releaseHeldFolder(int folder);

}  // namespace qvd::detail
