// What an installer run left in a root: the add-in keys and values in Office's
// registry database, the placed files and the link. Used by the sandbox tool, the
// end-to-end tests and the installer benchmark. Reads only; keeps no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvd::sandbox {

// A root (the host folder standing for "/") and the account whose home is looked at.
struct RootView {
  std::string root;
  std::string user;

  std::string host(const std::string& macPath) const;  // host path of a macOS path
  std::string home() const;                            // "/Users/<user>"
  std::string container() const;                       // Office's group container
  std::string databasePath() const;                    // macOS path of MicrosoftRegistrationDB.reg
  std::string logPath() const;                         // macOS path of qvdinstall.log
  std::string markerPath() const;                      // macOS path of the install marker
};

// The accounts with a home folder under <root>/Users ("Shared" aside), by name.
std::vector<std::string> accountsOf(const std::string& root);

// The registry key below which the add-ins are registered, from HKEY_CURRENT_USER.
extern const char* const kAddInsKeyPath;

// The rows of the add-ins' keys (the AddIns key and every key below it) and of their
// values, one line per row, keys in path order and each key's values by name:
//   HKEY_CURRENT_USER  node_id=8 parent_id=7 name='qvdMacOS' write_time=<FILETIME ...>
//     (Software\...\AddIns\qvdMacOS)
//   HKEY_CURRENT_USER_values  node_id=8 name='AutoLoad' type=4 value=1
// A write_time shows its storage class and size, and with `writeTimes` also the UTC
// time a FILETIME stands for. Empty when the key is missing; throws std::runtime_error
// when the database cannot be read.
std::vector<std::string> addInRegistryRows(const RootView& view, bool writeTimes);

// The items that an install places, one line each, as "<kind> <mode> <macOS path>"
// (kind "file", "folder", "link" with " -> <target>", or "missing"): the AppleScript
// folder and "qvd.scpt", the backup folder named by Program.xml's autoBackupPath, the
// theme in Office's themes folder, "/Applications/QV Sync", the marker.
std::vector<std::string> placedItems(const RootView& view);

// "<kind> <mode> <macOS path>" for one item, not following a link at its end.
std::string describeItem(const RootView& view, const std::string& macPath);

}  // namespace qvd::sandbox
