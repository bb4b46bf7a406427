// Dialogs for tests of the install flow: they show nothing, record what the flow asked
// for and answer as scripted; the skip dialog ends the process through the application
// in place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Installer/Dialogs.h"
#include "UI/Application.h"

namespace qvd::testing_support {

class ScriptedDialogs final : public Dialogs {
 public:
  void showPowerPointNotInstalledAlert() override { open("not installed"); }
  void showSuccessAlert() override { open("success"); }
  void showErrorAlert(const std::string& text) override {
    errorTexts.push_back(text);
    open("error");
  }
  void showSkipAlert() override {
    open("skip");
    if (skipEndsTheProcess) platform::Application::shared().terminate();
  }

  // The dialogs shown, in order: "not installed", "success", "error" and "skip".
  std::vector<std::string> shown;
  // The texts that the error dialog was given, in order.
  std::vector<std::string> errorTexts;
  // Runs while a dialog is open, with the dialog's name.
  std::function<void(const std::string&)> whileOpen;
  // Whether the skip dialog ends the process ("Skip for now", or a relaunch that
  // starts) rather than returning ("Try again" from macOS 27 on, or a relaunch that
  // cannot start).
  bool skipEndsTheProcess = false;

 private:
  void open(const std::string& name) {
    shown.push_back(name);
    if (whileOpen) whileOpen(name);
  }
};

}  // namespace qvd::testing_support
