/*
 * Builds the installer's modal alerts and runs each through one shared path. A show or compose
 * step fills in style, texts and buttons. `run` then hands the alert to `prepareAlert` for
 * activation, window settings and placement, and blocks in the application's modal loop until a
 * button returns its code. The error dialog turns its second button into a support e-mail carrying
 * the error text. The skip dialog either ends the process or, when `isMacOS27OrLater` is false,
 * relaunches the application through /usr/bin/open. No alert is kept between calls.
 */
#include "Installer/AlertDialogs.h"

#include <cstdlib>
#include <memory>

#include "Installer/DraggableImageView.h"
#include "InstallerSteps/SystemVersion.h"
#include "InstallerSteps/Utilities.h"
#include "Platform/Error.h"
#include "Platform/URL.h"
#include "UI/Application.h"
#include "UI/Graphics.h"

namespace qvd {
namespace {

// Matched against the running applications' bundle identifiers to choose the success dialog's text
// and picture.
constexpr const char* kPowerPointBundleIdentifier = "com.microsoft.Powerpoint";

}  // namespace

void AlertDialogs::prepareAlert(platform::Alert& alert) {
  platform::Application& application = platform::Application::shared();
  // Activation comes first so that the alert window made key below belongs to the frontmost
  // application rather than opening behind another application's windows.
  application.activateIgnoringOtherApps(true);

  platform::Window& window = alert.window();
  // Only direct subviews of the content view are visited, so text fields nested deeper keep their
  // selectability.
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

  // The first screen whose frame contains the pointer wins, and the loop returns as soon as the
  // window is placed there.
  const platform::Point pointer = application.mouseLocation();
  for (const auto& screen : application.screens()) {
    if (!platform::pointInRect(pointer, screen.frame)) continue;
    const platform::Rect visible = screen.visibleFrame;
    const platform::Rect frame = window.frame();
    // Example: a visible frame at (0,0) sized 1440x875 and a 420x200 window give x = 720 - 210 =
    // 510 and y = 437.5 - 100 + 131.25 = 468.75, so the window's centre sits 131.25 above the
    // visible middle.
    window.setFrameOrigin({visible.midX() - frame.width() * 0.5,
                           visible.midY() - frame.height() * 0.5 + visible.height() * 0.15});
    return;
  }
  // Reached only when no screen's frame holds the pointer.
  window.center();
}

long AlertDialogs::run(platform::Alert& alert) {
  // Preparation must happen before the modal loop starts, because runModalForWindow does not
  // return until a button stops it.
  prepareAlert(alert);
  return platform::Application::shared().runModalForWindow(alert.window());
}

void AlertDialogs::showPowerPointNotInstalledAlert() {
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText("PowerPoint does not seem to be installed on your machine.");
  alert.setInformativeText(
      "Please install PowerPoint and restart your machine to enable 'Quorvale for "
      "presentations'.");
  alert.addButtonWithTitle("OK");
  run(alert);
}

void AlertDialogs::showSuccessAlert() {
  // Checked before the alert is built, so the text and the optional picture reflect the moment the
  // dialog opens.
  const bool powerPointRunning =
      !services_.workspace.runningApplicationsWithBundleIdentifier(kPowerPointBundleIdentifier)
           .empty();
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::informational);
  alert.setMessageText("Thank you!");
  if (powerPointRunning) {
    // A draggable view, so a press on the picture moves the alert window instead of being
    // swallowed.
    auto picture = std::make_shared<DraggableImageView>();
    picture->setImage(platform::Image::named("RestartPP", services_.bundle, services_.fileManager));
    picture->setImageScaling(platform::ImageScaling::proportionallyUpOrDown);
    // Fixes the accessory's size at 270x311; the proportional scaling above fits the image inside
    // it without distortion.
    picture->setFrame(platform::makeRect(0, 0, 270, 311));
    alert.setInformativeText(
        "Please quit and restart PowerPoint to start using Quorvale for presentations.");
    alert.setAccessoryView(picture);
  } else {
    alert.setInformativeText("Please open PowerPoint to start using Quorvale for presentations.");
  }
  alert.addButtonWithTitle("OK");
  run(alert);
}

void AlertDialogs::composeErrorAlert(platform::Alert& alert) {
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText(
      "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.");
  alert.setInformativeText("We will try again when you log into your Mac next time.");
  alert.addButtonWithTitle("OK");
  alert.addButtonWithTitle("Help");
}

void AlertDialogs::showErrorAlert(const std::string& text) {
  platform::Alert alert;
  composeErrorAlert(alert);
  // Return codes count up from kAlertFirstButtonReturn in the order buttons were added, so +1 is
  // "Help"; "OK" simply returns.
  if (run(alert) == platform::kAlertFirstButtonReturn + 1) {
    Utilities::createSupportEmail(services_.processInfo, services_.workspace, text);
  }
}

void AlertDialogs::composeSkipAlert(platform::Alert& alert) {
  alert.setAlertStyle(platform::AlertStyle::warning);
  alert.setMessageText(
      "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?");
  alert.setInformativeText(
      "If you skip for now, we will try again when you log into your Mac next time.");
  alert.addButtonWithTitle("Skip for now");
  alert.addButtonWithTitle("Try again");
}

void AlertDialogs::showSkipAlert() {
  platform::Alert alert;
  composeSkipAlert(alert);
  // "Skip for now" ends the process inside terminate, so the lines after this block run only for
  // "Try again".
  if (run(alert) == platform::kAlertFirstButtonReturn) {
    Utilities::log(alert.buttons()[0]->title());
    terminate();
  }
  Utilities::log(alert.buttons()[1]->title());
  // When isMacOS27OrLater holds, the caller's poll keeps waiting, so returning is enough;
  // otherwise the application is started again.
  if (!SystemVersion::isMacOS27OrLater(services_.processInfo)) restartApplication();
}

void AlertDialogs::restartApplication() {
  const std::string bundlePath = services_.bundle.bundlePath();
  platform::Task task;
  // The task only carries the executable path and arguments; it is never run itself, the launcher
  // below starts the process.
  task.setExecutableURL(platform::URL::fileURL("/usr/bin/open"));
  task.setArguments({bundlePath});
  Utilities::log("Restarting application...");
  try {
    services_.launcher.launch(task.executablePath(), task.arguments());
  } catch (const platform::Error& error) {
    Utilities::log("Failed to restart application: " + error.description());
    // On a failed start the process keeps running and control returns to showSkipAlert's caller.
    return;
  }
  // Reached only after a successful start, so the old instance ends once the new one has been
  // handed to the launcher.
  terminate();
}

void AlertDialogs::terminate() {
  platform::Application::shared().terminate();
  std::abort();  // an application whose terminate returns is broken
}

}  // namespace qvd
