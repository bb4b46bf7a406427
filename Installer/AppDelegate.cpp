#include "Installer/AppDelegate.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "Exceptions/Exception.h"
#include "Installer/Constants.h"
#include "Installer/DraggableImageView.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Placement.h"
#include "Installer/Registration.h"
#include "Installer/SentinelHelper.h"
#include "Installer/Utilities.h"
#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Task.h"
#include "Platform/URL.h"

namespace qvd {
namespace {

// The system version flag, computed once (tests may forget it).
struct VersionFlag {
  std::mutex mutex;
  std::optional<bool> value;
};

VersionFlag& versionFlag() {
  static VersionFlag flag;
  return flag;
}

}  // namespace

void forgetSystemVersionFlagForTesting() {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  flag.value.reset();
}

bool AppDelegate::isMacOS27OrLater() {
  auto& flag = versionFlag();
  std::lock_guard lock(flag.mutex);
  if (!flag.value) {
    flag.value = platform::ProcessInfo::shared().isOperatingSystemAtLeastVersion({27, 0, 0});
  }
  return *flag.value;
}

// The application's flow.

namespace {

constexpr const char* kPowerPointBundleIdentifier = "com.microsoft.Powerpoint";

[[noreturn]] void terminateApplication() {
  platform::Application::shared().terminate();
  std::abort();  // an application whose terminate returns is broken
}

}  // namespace

AppDelegate::AppDelegate(const Services& services)
    : services_(services),
      permissionWindowController_(PermissionWindowController::create(&AppDelegate::showSkipAlert)),
      pollTimer_(nullptr),
      busy_(false) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  if (SentinelHelper::read()) {
    if (alreadyInstalledNotice_) alreadyInstalledNotice_();
    terminateApplication();
  }

  const std::string version = services_.processInfo.operatingSystemVersionString();
  Utilities::log(std::string(35, '-'));
  Utilities::log("macOS " + version);

  bool isDirectory = false;
  if (!services_.fileManager.fileExists(AppConstants::targetContainerPath(), &isDirectory) ||
      !isDirectory) {
    Utilities::log("PowerPoint not installed");
    showPowerPointNotInstalledAlert();
    terminateApplication();
  }

  checkAccess();

  if (isMacOS27OrLater()) {
    openPrivacySettings();
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    pollTimer_ =
        platform::RunLoop::main().scheduledRepeatingTimer(1.0, [weakSelf](platform::Timer&) {
          platform::RunLoop::main().post([weakSelf] {
            const auto self = weakSelf.lock();
            if (!self) return;
            if (!self->permissionWindowController_->cancelDialogRunning && !self->busy_) {
              self->checkAccess();
            }
          });
        });
    if (platform::Window* panel = permissionWindowController_->window()) {
      panel->center();
      panel->makeKeyAndOrderFront();
      panel->orderFrontRegardless();
    }
  } else {
    showSkipAlert();
  }
}

void AppDelegate::openPrivacySettings() {
  const auto url = platform::URL::fromString(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders");
  if (!url) return;
  Utilities::log("Opening privacy settings...");
  services_.workspace.openURL(*url);  // its result is not looked at
  if (platform::Window* panel = permissionWindowController_->window()) {
    panel->orderFrontRegardless();
  }
}

void AppDelegate::checkAccess() {
  busy_ = true;
  if (!probe()) {
    busy_ = false;
    return;
  }
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();

  std::optional<std::string> failure;
  try {
    platform::FileManager& fileManager = services_.fileManager;
    Registration::registerAddIns(fileManager);
    Placement::copyAppleScript(fileManager);
    const auto settings = platform::XMLDocument::contentsOfURL(
        platform::URL::fileURL(AppConstants::program() + "/Program.xml"));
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
    showErrorAlert(*failure);
  } else {
    SentinelHelper::write();
    Utilities::log("Done");
    showSuccessAlert();
  }
  terminateApplication();
}

bool AppDelegate::probe() {
  const std::string path = AppConstants::targetContainerPath() + "/.qvdinstall";
  try {
    services_.fileManager.writeData(path, "", true);
    services_.fileManager.removeItem(path);
    return true;
  } catch (const platform::PlatformError& error) {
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

// Dialogs.

void AppDelegate::prepareAlert(platform::Alert& alert) {
  auto& application = platform::Application::shared();
  application.activateIgnoringOtherApps(true);

  platform::Window& window = alert.window();
  if (platform::View* content = window.contentView()) {
    for (const auto& subview : content->subviews()) {
      if (auto* field = dynamic_cast<platform::TextField*>(subview.get())) {
        field->setSelectable(false);
      }
    }
  }
  window.setMovableByWindowBackground(true);
  window.setLevel(platform::kFloatingWindowLevel);
  window.makeKeyAndOrderFront();

  const platform::Point pointer = platform::Event::mouseLocation();
  for (const auto& screen : platform::Screen::screens()) {
    if (!platform::pointInRect(pointer, screen.frame)) continue;
    const platform::Rect visible = screen.visibleFrame;
    const platform::Rect frame = window.frame();
    window.setFrameOrigin({visible.midX() - frame.width() * 0.5,
                           visible.midY() - frame.height() * 0.5 + visible.height() * 0.15});
    return;
  }
  window.center();
}

void AppDelegate::showPowerPointNotInstalledAlert() {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText("PowerPoint does not seem to be installed on your machine.");
  alert.setInformativeText(
      "Please install PowerPoint and restart your machine to enable 'Quorvale for "
      "presentations'.");
  alert.addButtonWithTitle("OK");
  prepareAlert(alert);
  alert.runModal();
}

void AppDelegate::showSuccessAlert() {
  const bool powerPointRunning =
      !services_.workspace.runningApplicationsWithBundleIdentifier(kPowerPointBundleIdentifier)
           .empty();
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::informational);
  alert.setMessageText("Thank you!");
  if (powerPointRunning) {
    auto picture = std::make_shared<DraggableImageView>();
    picture->setImage(platform::Image::named("RestartPP"));
    picture->setImageScaling(platform::ImageScaling::proportionallyUpOrDown);
    picture->setFrame(platform::makeRect(0, 0, 270, 311));
    alert.setInformativeText(
        "Please quit and restart PowerPoint to start using Quorvale for presentations.");
    alert.setAccessoryView(picture);
  } else {
    alert.setInformativeText("Please open PowerPoint to start using Quorvale for presentations.");
  }
  alert.addButtonWithTitle("OK");
  prepareAlert(alert);
  alert.runModal();
}

void AppDelegate::showErrorAlert(const std::string& text) {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText(
      "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.");
  alert.setInformativeText("We will try again when you log into your Mac next time.");
  alert.addButtonWithTitle("OK");
  alert.addButtonWithTitle("Help");
  prepareAlert(alert);
  if (alert.runModal() == platform::kAlertFirstButtonReturn + 1) {
    Utilities::createSupportEmail(text);
  }
}

void AppDelegate::showSkipAlert() {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText(
      "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?");
  alert.setInformativeText(
      "If you skip for now, we will try again when you log into your Mac next time.");
  alert.addButtonWithTitle("Skip for now");
  alert.addButtonWithTitle("Try again");
  prepareAlert(alert);
  if (alert.runModal() == platform::kAlertFirstButtonReturn) {
    Utilities::log(alert.buttons()[0]->title());
    terminateApplication();
  }
  Utilities::log(alert.buttons()[1]->title());
  if (!isMacOS27OrLater()) restartApplication();
}

void AppDelegate::restartApplication() {
  const std::string bundlePath = platform::Bundle::main().bundlePath();
  platform::Task task;
  task.setExecutableURL(platform::URL::fileURL("/usr/bin/open"));
  task.setArguments({bundlePath});
  Utilities::log("Restarting application...");
  try {
    task.launch();
  } catch (const platform::Error& error) {
    Utilities::log("Failed to restart application: " + error.description());
    return;
  }
  terminateApplication();
}

}  // namespace qvd
