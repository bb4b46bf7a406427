// The macOS-like file system that the platform shows the system on this host.
#pragma once

#include <string>

namespace qvd::platform {

// The host folder that stands for the macOS root "/": the environment variable
// QVD_ROOT, or "/" when it is unset or empty. Read at every call.
std::string rootFolder();

// The host path of a macOS path: an absolute path is taken inside the root folder;
// a relative path stays relative to the process's current folder.
std::string hostPath(const std::string& macPath);

// The macOS path of a host path inside the root folder; a host path outside it
// comes back unchanged.
std::string macPath(const std::string& hostPath);

// The current user's account name: USER, else the account of the process.
std::string currentUserName();

// The current user's home folder as the platform reports it: "/Users/<account name>".
std::string homeDirectoryForCurrentUser();

}  // namespace qvd::platform
