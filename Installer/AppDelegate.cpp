/*
 * Runs the installer's launch. It ends at once when the install marker exists, and ends with a
 * dialog when Office's group container is missing or is not a folder. Otherwise it probes for
 * write access: with access it runs the registration and placement steps, writes the marker, shows
 * the success or error dialog and ends. Without access it shows the skip dialog before macOS 27;
 * from macOS 27 on it opens the privacy settings, shows the permission panel and polls once a
 * second through the run loop, holding the delegate only weakly. The macOS version answer is
 * cached process-wide behind a mutex.
 */
#include "Installer/AppDelegate.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "Exceptions/Exception.h"
#include "Installer/AlertDialogs.h"
#include "Installer/Constants.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Placement.h"
#include "Installer/Registration.h"
#include "Installer/SentinelHelper.h"
#include "Installer/Utilities.h"
#include "Platform/Error.h"
#include "Platform/URL.h"
#include "Platform/XMLDocument.h"

namespace qvd {
namespace {

// The system version flag, computed once (tests may forget it).
struct VersionFlag {
  // Guards `value`, so the first ask and the cache reset never race.
  std::mutex mutex;
  // Empty until the first ask; afterwards holds that answer.
  std::optional<bool> value;
};

// A function-local static, built on the first call.
VersionFlag& versionFlag() {
  static VersionFlag flag;
  return flag;
}

}  // namespace

// The next isMacOS27OrLater then asks its process info again.
void forgetSystemVersionFlagForTesting() {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  flag.value.reset();
}

// Only the first caller's process info is asked; later calls get the cached answer, whatever
// process info they pass. The lock is held while the system is asked.
bool AppDelegate::isMacOS27OrLater(platform::ProcessInfo& processInfo) {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  if (!flag.value) flag.value = processInfo.isOperatingSystemAtLeastVersion({27, 0, 0});
  return *flag.value;
}

// Builds its dialogs from the shared instances, not from any delegate's services.
void AppDelegate::showSkipAlert() {
  AlertDialogs(Services::sharedInstances()).showSkipAlert();
}

// The application's flow.

AppDelegate::AppDelegate(const Services& services, Dialogs& dialogs)
    : services_(services),
      dialogs_(dialogs),
      permissionWindowController_(
          PermissionWindowController::create([&dialogs] { dialogs.showSkipAlert(); })),
      pollTimer_(nullptr),
      busy_(false) {}

AppDelegate::~AppDelegate() = default;

// Never returns: if the application's terminate comes back, the process aborts, so no code after a
// terminate() call ever runs.
void AppDelegate::terminate() {
  services_.application.terminate();
  std::abort();  // an application whose terminate returns is broken
}

void AppDelegate::applicationDidFinishLaunching() {
  platform::FileManager& fileManager = services_.fileManager;
  // A finished install ends the launch before anything is logged.
  if (SentinelHelper::read(fileManager)) terminate();

  const std::string version = services_.processInfo.operatingSystemVersionString();
  // A line of 35 dashes separates this run's entries from earlier runs in the log.
  Utilities::log(std::string(35, '-'));
  Utilities::log("macOS " + version);

  bool isDirectory = false;
  // A plain file at the container's path counts as missing.
  if (!fileManager.fileExists(AppConstants::targetContainerPath(fileManager), &isDirectory) ||
      !isDirectory) {
    Utilities::log("PowerPoint not installed");
    dialogs_.showPowerPointNotInstalledAlert();
    terminate();
  }

  // Returns only when the probe fails; with access, checkAccess ends the process.
  checkAccess();

  if (isMacOS27OrLater(services_.processInfo)) {
    openPrivacySettings();
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    platform::RunLoop& runLoop = services_.runLoop;
    // Every 1.0 s the timer posts a job to the run loop instead of checking at once. The job locks
    // the weak pointer, so a delegate that is already gone turns it into a no-op.
    pollTimer_ = runLoop.scheduledRepeatingTimer(1.0, [&runLoop, weakSelf](platform::Timer&) {
      runLoop.post([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        // Skipped while the cancel dialog is open or a check is still under way.
        if (!self->permissionWindowController_->cancelDialogRunning && !self->busy_) {
          self->checkAccess();
        }
      });
    });
    // With no panel window, nothing is shown.
    if (platform::Window* panel = permissionWindowController_->window()) {
      panel->center();
      panel->makeKeyAndOrderFront();
      panel->orderFrontRegardless();
    }
  } else {
    dialogs_.showSkipAlert();
  }
}

void AppDelegate::openPrivacySettings() {
  const auto url = platform::URL::fromString(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders");
  // A URL that does not parse means nothing is logged or opened.
  if (!url) return;
  Utilities::log("Opening privacy settings...");
  services_.workspace.openURL(*url);  // its result is not looked at
  if (platform::Window* panel = permissionWindowController_->window()) {
    panel->orderFrontRegardless();
  }
}

void AppDelegate::checkAccess() {
  // Cleared only on a failed probe: the success path ends the process and never returns.
  busy_ = true;
  if (!probe()) {
    busy_ = false;
    return;
  }
  // The poll stops before the install starts, so no further check is queued.
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();

  platform::FileManager& fileManager = services_.fileManager;
  std::optional<std::string> failure;
  // The steps run in this order; the first one that throws skips all the rest. Program.xml is read
  // before the three steps that take its settings.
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
    // Wrapped so it is logged with the same description text as a platform error.
    Utilities::log("Unexpected error in checkAccess()", &unexpected);
    failure = unexpected.description();
  }

  // The marker is written only on success, so a failed install runs again at the next launch.
  if (failure) {
    dialogs_.showErrorAlert(*failure);
  } else {
    SentinelHelper::write(fileManager);
    Utilities::log("Done");
    dialogs_.showSuccessAlert();
  }
  terminate();
}

// Writes an empty ".qvdinstall" file into the container and removes it; a failure at either step
// counts as no access.
bool AppDelegate::probe() {
  platform::FileManager& fileManager = services_.fileManager;
  const std::string path = AppConstants::targetContainerPath(fileManager) + "/.qvdinstall";
  try {
    fileManager.writeData(path, "", true);
    fileManager.removeItem(path);
    return true;
  } catch (const platform::PlatformError& error) {
    // An error in the POSIX domain, on the error itself or its underlying error, counts as a
    // refusal and is not logged.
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
  return false;
}

}  // namespace qvd
