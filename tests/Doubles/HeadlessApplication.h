// An application without a presentation, for tests of code that shows nothing itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Doubles/Terminated.h"
#include "UI/Application.h"

namespace qvd::doubles {

// Its terminate counts and throws Terminated; it has no windows, screens or pointer:
// making a view or a window, or running a modal, fails the test. Put it in place with
// ScopedOverride<Application>.
class HeadlessApplication final : public platform::Application {
 public:
  int run() override { return unexpected("run"), 0; }
  void activateIgnoringOtherApps(bool /*flag*/) override { unexpected("activation"); }
  [[noreturn]] void terminate() override {
    ++terminations;
    throw Terminated{};
  }
  platform::Appearance effectiveAppearance() override { return platform::Appearance::light; }
  long runModalForWindow(platform::Window& /*window*/) override {
    return unexpected("a modal run"), 0;
  }
  void stopModalWithCode(long /*code*/) override { unexpected("a modal stop"); }
  std::vector<platform::Screen> screens() override { return {}; }
  platform::Point mouseLocation() override { return {}; }
  void setCursor(platform::CursorKind /*cursor*/) override { unexpected("a cursor"); }
  std::unique_ptr<platform::ViewBackend> makeViewBackend(platform::View& /*view*/) override {
    return unexpected("a view"), nullptr;
  }
  std::unique_ptr<platform::WindowBackend> makeWindowBackend(
      platform::Window& /*window*/) override {
    return unexpected("a window"), nullptr;
  }

  int terminations = 0;

 private:
  static void unexpected(const char* what) {
    ADD_FAILURE() << what << " asked of an application without a presentation";
  }
};

}  // namespace qvd::doubles
