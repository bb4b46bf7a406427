/*
 * Drives the installer from launch to exit. `applicationDidFinishLaunching` checks for the marker
 * file and for the target container, then calls `checkAccess`. `checkAccess` probes write access
 * with a throwaway file; once that succeeds it runs the install steps, shows the closing dialog
 * and ends the process. While access is refused, either a one-second timer keeps calling
 * `checkAccess` alongside the privacy settings and the permission panel (when `isMacOS27OrLater`
 * holds), or the skip dialog takes over. The flag `busy_` and the panel's cancel-dialog state keep
 * a tick from starting a check during a running one or while the skip dialog is open.
 */
#include "Installer/AppDelegate.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "Exceptions/Exception.h"
#include "InstallerSteps/Constants.h"
#include "InstallerSteps/Placement.h"
#include "InstallerSteps/Registration.h"
#include "InstallerSteps/SentinelHelper.h"
#include "InstallerSteps/SystemVersion.h"
#include "InstallerSteps/Utilities.h"
#include "Platform/Error.h"
#include "Platform/URL.h"
#include "Platform/XMLDocument.h"

namespace qvd {

AppDelegate::AppDelegate(const Services& services, Dialogs& dialogs,
                         std::shared_ptr<PermissionPanel> panel)
    : services_(services),
      dialogs_(dialogs),
      permissionPanel_(std::move(panel)),
      pollTimer_(nullptr),
      busy_(false) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::terminate() {
  platform::Application::shared().terminate();
  std::abort();  // an application whose terminate returns is broken
}

void AppDelegate::applicationDidFinishLaunching() {
  platform::FileManager& fileManager = services_.fileManager;
  // The marker is written only at the end of a successful install; finding it skips everything
  // below.
  if (SentinelHelper::read(fileManager)) {
    if (alreadyInstalledNotice_) alreadyInstalledNotice_();
    terminate();
  }

  const std::string version = services_.processInfo.operatingSystemVersionString();
  // A line of 35 dashes separates this run from earlier ones in the log.
  Utilities::log(std::string(35, '-'));
  Utilities::log("macOS " + version);

  bool isDirectory = false;
  // A missing path and a plain file at that path both count as not installed.
  if (!fileManager.fileExists(AppConstants::targetContainerPath(fileManager), &isDirectory) ||
      !isDirectory) {
    Utilities::log("PowerPoint not installed");
    dialogs_.showPowerPointNotInstalledAlert();
    terminate();
  }

  // One check runs right away; if access is already granted it ends the process here and nothing
  // below runs.
  checkAccess();

  if (SystemVersion::isMacOS27OrLater(services_.processInfo)) {
    openPrivacySettings();
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    platform::RunLoop& runLoop = platform::RunLoop::main();
    // Each tick posts the check as a separate job on the main loop rather than running it inside
    // the timer callback. The job reaches the delegate only through the weak pointer, so ticks
    // after the delegate is gone do nothing.
    pollTimer_ = runLoop.scheduledRepeatingTimer(1.0, [&runLoop, weakSelf](platform::Timer&) {
      runLoop.post([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        // Skips the tick while the skip dialog opened by Cancel is up or a check is under way, so
        // the install sequence is never entered twice at once.
        if (!self->permissionPanel_->isCancelDialogRunning() && !self->busy_) {
          self->checkAccess();
        }
      });
    });
    permissionPanel_->center();
    permissionPanel_->makeKeyAndOrderFront();
    permissionPanel_->orderFrontRegardless();
  } else {
    dialogs_.showSkipAlert();
  }
}

void AppDelegate::openPrivacySettings() {
  const auto url = platform::URL::fromString(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders");
  if (!url) return;
  Utilities::log("Opening privacy settings...");
  services_.workspace.openURL(*url);  // its result is not looked at
  // Brings the panel back in front once the settings window has been asked to open.
  permissionPanel_->orderFrontRegardless();
}

void AppDelegate::checkAccess() {
  // Raised for the whole check; lowered again only on a refused probe, since every other path ends
  // the process.
  busy_ = true;
  if (!probe()) {
    busy_ = false;
    return;
  }
  // Access is granted from here on: stopping and dropping the timer first keeps further ticks from
  // queueing checks during the install.
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();

  platform::FileManager& fileManager = services_.fileManager;
  // Holds the description from whichever catch fires; staying empty means success and picks the
  // success dialog below.
  std::optional<std::string> failure;
  try {
    Registration::registerAddIns(fileManager);
    Placement::copyAppleScript(fileManager);
    const auto settings = platform::XMLDocument::contentsOfURL(
        platform::URL::fileURL(AppConstants::program() + "/Program.xml"), fileManager);
    Utilities::log("Program.xml loaded");
    Placement::createAutoBackupPath(fileManager, settings);
    Placement::copyDefaultThemePotx(fileManager, settings);
    Placement::runAndLinkSync(fileManager, services_.workspace, settings);
  } catch (const platform::Error& error) {
    Utilities::log("Unexpected error in checkAccess()", &error);
    failure = error.description();
  } catch (const std::exception& error) {
    // Not one of the system's own errors (out of memory, for instance): reported the
    // same way, with its text.
    const Exception unexpected(std::string(error.what()));
    Utilities::log("Unexpected error in checkAccess()", &unexpected);
    failure = unexpected.description();
  }

  if (failure) {
    dialogs_.showErrorAlert(*failure);
  } else {
    // Written only on success, so after a failure the next launch runs the whole flow again.
    SentinelHelper::write(fileManager);
    Utilities::log("Done");
    dialogs_.showSuccessAlert();
  }
  // Both outcomes end the process here.
  terminate();
}

bool AppDelegate::probe() {
  platform::FileManager& fileManager = services_.fileManager;
  const std::string path = AppConstants::targetContainerPath(fileManager) + "/.qvdinstall";
  try {
    // The third argument asks for an atomic write; both the write and the removal must succeed for
    // access to count as granted.
    fileManager.writeData(path, "", true);
    fileManager.removeItem(path);
    return true;
  } catch (const platform::PlatformError& error) {
    // An error in the POSIX domain, either directly or as the underlying error, is treated as a
    // refusal of access and is not logged, so the poll retries without filling the log.
    const bool posix = error.domain() == platform::NSPOSIXErrorDomain ||
                       (error.underlyingError() &&
                        error.underlyingError()->domain() == platform::NSPOSIXErrorDomain);
    if (!posix) {
      Utilities::log("Unexpected error in probe(): " + error.description() +
                     ", localizedDescription: " + error.localizedDescription());
    }
  } catch (const platform::Error& error) {
    Utilities::log("Unexpected error in probe(): " + error.description() +
                   ", localizedDescription: " + error.description());
  }
  // Reached from either catch; any failure counts as no access.
  return false;
}

}  // namespace qvd
