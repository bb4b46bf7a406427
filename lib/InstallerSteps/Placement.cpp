/*
 * Carries out the placement steps: settings are read from the parsed settings document through
 * getSetting, and files are created, copied or linked through the file manager and workspace
 * handed in, each step logging its progress through Utilities::log. The two copy steps follow one
 * order: remove the old destination while ignoring any error, copy with the permissions passed to
 * copyItem, log the copy, then throw the permissions error it returned. The steps that read a flag
 * setting go on only when its value is exactly "1".
 */
#include "InstallerSteps/Placement.h"

#include "InstallerSteps/Constants.h"
#include "InstallerSteps/Utilities.h"
#include "Platform/Error.h"
#include "Platform/URL.h"

namespace qvd {

std::optional<std::string> Placement::getSetting(const platform::XMLDocument& document,
                                                 const std::string& key) {
  const auto nodes = document.nodesForXPath("/qvd/setting[@name=\"" + key + "\"]");
  // Only the first match counts, so a setting named twice answers with its first occurrence; an
  // empty result or a non-element first node gives no value.
  if (nodes.empty() || !nodes.front().isElement()) return std::nullopt;
  return nodes.front().attribute("value");
}

void Placement::copyAppleScript(platform::FileManager& fileManager) {
  const std::string folder = fileManager.homeDirectoryForCurrentUser() +
                             "/Library/Application Scripts/com.microsoft.Powerpoint";
  bool isDirectory = false;
  // An existing item that is not a folder falls through to createDirectory, whose failure then
  // propagates.
  if (fileManager.fileExists(folder, &isDirectory) && isDirectory) {
    Utilities::log(folder + " already exists");
  } else {
    fileManager.createDirectory(folder, true, 0700);
    Utilities::log(folder + " created");
  }

  const std::string source = AppConstants::program() + "/qvd.scpt";
  const std::string destination = folder + "/qvd.scpt";
  try {
    fileManager.removeItem(destination);
  } catch (const platform::Error&) {
    // Nothing there, or no right to remove it: the copy decides.
  }
  // The permissions go with the copy itself, never through the destination's name
  // afterwards; they are logged after the copy all the same.
  const auto permissionsError = fileManager.copyItem(source, destination, 0600);
  Utilities::log(source + " copied to " + destination);
  if (permissionsError) throw *permissionsError;
  Utilities::log("Permissions for " + destination + " set to 0600");
}

void Placement::createAutoBackupPath(platform::FileManager& fileManager,
                                     const platform::XMLDocument& settings) {
  const auto value = getSetting(settings, "autoBackupPath");
  // An absent key skips the step; a present one, such as "~/Backups", is expanded to
  // <home>/Backups below.
  if (!value) return;
  const std::string path = fileManager.expandTildeInPath(*value);
  bool isDirectory = false;
  // An existing item that is not a folder falls through to createDirectory, whose failure is
  // thrown.
  if (fileManager.fileExists(path, &isDirectory) && isDirectory) {
    Utilities::log(path + " already exists");
    return;
  }
  fileManager.createDirectory(path, true);
  Utilities::log(path + " created");
}

void Placement::copyDefaultThemePotx(platform::FileManager& fileManager,
                                     const platform::XMLDocument& settings) {
  const std::string source = AppConstants::customization() + "/Default Theme.potx";
  Utilities::log("Checking if " + source + " exists...");
  // A missing source ends the step before the setting is read, so no lookup error can surface
  // then.
  if (!fileManager.fileExists(source)) return;

  const auto value = getSetting(settings, "copyDefaultThemePotx");
  Utilities::log("copyDefaultThemePotx=" + value.value_or(""));
  // Comparing the optional with "1" skips both an absent key and any other text, such as "true" or
  // " 1".
  if (value != "1") return;

  const std::string& themes = AppConstants::themes(fileManager);
  Utilities::log("Checking if " + themes + " exists...");
  bool isDirectory = false;
  // A missing themes folder is never created; the step just ends.
  if (!fileManager.fileExists(themes, &isDirectory) || !isDirectory) return;

  const std::string destination = themes + "/Default Theme.potx";
  Utilities::log("Removing " + destination);
  try {
    fileManager.removeItem(destination);
  } catch (const platform::Error&) {
    // Nothing there, or no right to remove it: the copy decides.
  }
  Utilities::log("Copying " + source + " to " + destination);
  const auto permissionsError = fileManager.copyItem(source, destination, 0644);
  Utilities::log(source + " copied to " + destination);
  if (permissionsError) throw *permissionsError;
  Utilities::log("Permissions for " + destination + " set to 0644");
}

void Placement::runAndLinkSync(platform::FileManager& fileManager, platform::Workspace& workspace,
                               const platform::XMLDocument& settings) {
  if (getSetting(settings, "sync") != "1") return;

  const std::string application = AppConstants::program() + "/qvdsync.app";
  Utilities::log("Running QV Sync...");
  // The application is opened before its existence is checked, so a missing application shows only
  // in the "not found" line below.
  workspace.openURL(platform::URL::fileURL(application, true));  // result not used

  bool isDirectory = false;
  if (fileManager.fileExists(application, &isDirectory) && isDirectory) {
    try {
      // A failed link is logged and not thrown, so the remaining install steps still run.
      Utilities::createSymlink(fileManager, application, "/Applications/QV Sync");
      Utilities::log("Symlink for QV Sync created");
    } catch (const platform::Error& error) {
      Utilities::log("Creating symlink for QV Sync failed: " + error.description());
    }
  } else {
    Utilities::log("QV Sync app not found");
  }
}
}  // namespace qvd
