// The installer application's delegate: the owner of the install steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/FileManager.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Workspace.h"
#include "Platform/XMLDocument.h"

namespace qvd {

// The one object of the installer's flow. It owns the steps of the install sequence
// (registration of the add-ins, AppleScript, backup folder, default theme, companion
// application) and takes its platform services by injection; by default they are the
// shared instances. The steps run on the main thread only, one at a time; each
// throws the platform's or the registry store's own error unchanged, logs, or
// ignores a failure, as its comment says. The launch flow, the access check that runs
// the steps, the dialogs and the permission panel join this class later; the steps
// are private and reached by tests through AppDelegateTestAccess.
class AppDelegate {
 public:
  // The platform services the delegate works through. They must outlive it.
  struct Services {
    platform::FileManager& fileManager = platform::FileManager::shared();
    platform::Workspace& workspace = platform::Workspace::shared();
    platform::ProcessInfo& processInfo = platform::ProcessInfo::shared();
  };

  AppDelegate() : AppDelegate(Services{}) {}
  explicit AppDelegate(const Services& services) : services_(services) {}
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Whether the running system is macOS 27.0.0 or later, asked of the shared process
  // info on first use and never again.
  static bool isMacOS27OrLater();

 private:
  friend class AppDelegateTestAccess;

  // Registers every ".ppam" entry of the Program folder (name compared lower-cased,
  // listing order), each in a transaction of its own, and logs "<name> registered".
  // Throws the listing error, an Exception for a file name that would change the
  // registry script's structure or whose Path the store would not store as written
  // (an expanded "%TEMP%", a U+001F read as a double quote), or the registry store's
  // error; the add-ins before a failure stay registered.
  void registerAddIns();

  // The `value` attribute of the first `setting` child of the root `qvd` whose `name`
  // is `key`; no value when there is none. Throws the query's error.
  static std::optional<std::string> getSetting(const platform::XMLDocument& document,
                                               const std::string& key);

  // Places qvd.scpt in ~/Library/Application Scripts/com.microsoft.Powerpoint with
  // 0600, creating that folder with 0700 when missing. Throws a failed folder
  // creation, copy or permission change; ignores the removal of an old copy.
  void copyAppleScript(platform::FileManager& fileManager);
  // Creates the folder named by `autoBackupPath` (tilde expanded) when the key is set.
  // Throws the lookup error and a failed folder creation.
  void createAutoBackupPath(platform::FileManager& fileManager,
                            const platform::XMLDocument& settings);
  // Copies "Default Theme.potx" into Office's themes folder with 0644 when the source
  // exists, `copyDefaultThemePotx` is "1" and the themes folder exists. Throws the
  // lookup error and a failed copy or permission change.
  void copyDefaultThemePotx(platform::FileManager& fileManager,
                            const platform::XMLDocument& settings);
  // When `sync` is "1": starts the companion application and links it as
  // "/Applications/QV Sync". A failed link or a missing application is only logged;
  // throws only the lookup error. The file manager argument is not used: the step
  // works through the delegate's own and the shared file manager.
  void runAndLinkSync(platform::FileManager& fileManager, const platform::XMLDocument& settings);

  // The registry script of one add-in, "qvdMacOS" standing for its name.
  static std::string_view registrationTemplate();

  Services services_;
};

}  // namespace qvd
