// The installer's dialogs as alerts of the platform.
#pragma once

#include <string>

#include "Installer/Dialogs.h"
#include "Installer/Services.h"
#include "UI/Alert.h"

namespace qvd {

// The four dialogs as the platform's alerts. Each is built afresh, prepared by
// prepareAlert, run modally by the application in place (the one its buttons stop) and
// released when it closes; nothing is kept between calls. Of the services handed in, the
// dialogs use the workspace (whether PowerPoint runs, the support e-mail), the process
// info (the system version), the bundle and the file manager (the success dialog's
// picture, the relaunch) and the launcher (the relaunch); they log through the log
// writer. Main thread only.
class AlertDialogs final : public Dialogs {
 public:
  // `services` must outlive the dialogs.
  explicit AlertDialogs(const Services& services) : services_(services) {}

  void showPowerPointNotInstalledAlert() override;
  // Asks whether PowerPoint runs, then shows "Thank you!": with the picture of
  // restarting PowerPoint while it runs.
  void showSuccessAlert() override;
  void showErrorAlert(const std::string& text) override;
  void showSkipAlert() override;

  // Activates the application; makes the alert's texts unselectable and its window
  // movable by its background, floating, key and in front; and places the window on the
  // screen under the pointer, centred across and its centre 15 % of that screen's
  // visible height above the middle (centred by the window itself when no screen holds
  // the pointer).
  void prepareAlert(platform::Alert& alert);

  // Give the alert the error dialog's style, texts and buttons ("OK", then "Help"), or
  // the skip dialog's ("Skip for now", then "Try again").
  static void composeErrorAlert(platform::Alert& alert);
  static void composeSkipAlert(platform::Alert& alert);

 private:
  // Prepares the alert and runs it modally; answers the pressed button's code.
  long run(platform::Alert& alert);
  // Starts "/usr/bin/open" with the application's bundle and ends the process; logs a
  // start that fails and returns.
  void restartApplication();
  [[noreturn]] void terminate();

  Services services_;
};

}  // namespace qvd
