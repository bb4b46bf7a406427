// The placement steps of the install sequence and the settings they read.
#pragma once

#include <optional>
#include <string>

#include "Platform/FileManager.h"
#include "Platform/Workspace.h"
#include "Platform/XMLDocument.h"

namespace qvd {

// The steps that place the add-in's files after its registration: the AppleScript,
// the backup folder, the default theme and the companion application, and the lookup
// of the settings file "Program.xml" that they read. Static members only; main
// thread. Each step works through the services handed in and logs through the log
// writer; a failure is the platform's own error, thrown unchanged.
class Placement {
 public:
  Placement() = delete;

  // The `value` attribute of the first `setting` child of the root `qvd` whose `name`
  // is `key`; no value when there is none. Throws the query's error.
  static std::optional<std::string> getSetting(const platform::XMLDocument& document,
                                               const std::string& key);

  // Places qvd.scpt in ~/Library/Application Scripts/com.microsoft.Powerpoint with
  // 0600, creating that folder with 0700 when missing. Throws a failed folder
  // creation, copy or permission change; ignores the removal of an old copy.
  static void copyAppleScript(platform::FileManager& fileManager);
  // Creates the folder named by `autoBackupPath` (tilde expanded) when the key is set.
  // Throws the lookup error and a failed folder creation.
  static void createAutoBackupPath(platform::FileManager& fileManager,
                                   const platform::XMLDocument& settings);
  // Copies "Default Theme.potx" into Office's themes folder with 0644 when the source
  // exists, `copyDefaultThemePotx` is "1" and the themes folder exists. Throws the
  // lookup error and a failed copy or permission change.
  static void copyDefaultThemePotx(platform::FileManager& fileManager,
                                   const platform::XMLDocument& settings);
  // When `sync` is "1": starts the companion application through `workspace` and links
  // it as "/Applications/QV Sync" (the link through Utilities::createSymlink, on
  // `fileManager`). A failed link or a missing application is only logged; throws only
  // the lookup error.
  static void runAndLinkSync(platform::FileManager& fileManager, platform::Workspace& workspace,
                             const platform::XMLDocument& settings);
};

}  // namespace qvd
