// The dialogs through which the install flow speaks to the user.
#pragma once

#include <string>

namespace qvd {

// The four modal dialogs that the install flow shows. Each call shows its dialog and
// returns when the user has closed it, unless the dialog itself ends the process.
// Main thread only.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Office's group container is missing.
  virtual void showPowerPointNotInstalledAlert() = 0;
  // The install sequence succeeded.
  virtual void showSuccessAlert() = 0;
  // The install sequence failed; `text` (the error's) goes only into the support e-mail
  // that "Help" opens.
  virtual void showErrorAlert(const std::string& text) = 0;
  // Access is still missing: "Skip for now" ends the process; "Try again" returns from
  // macOS 27 on, and before relaunches the application (and returns only when the
  // relaunch cannot be started).
  virtual void showSkipAlert() = 0;
};

}  // namespace qvd
