// An application for tests: real windows of the toolkit underneath, scripted answers to
// modal dialogs, a recorded activation, and a terminate that unwinds the test.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Doubles/Terminated.h"
#include "UI/Alert.h"
#include "UI/Application.h"
#include "UI/RunLoop.h"

namespace qvd::doubles {

// What a modal dialog showed when it ran, read from its window.
struct DialogRecord {
  platform::AlertStyle style = platform::AlertStyle::warning;
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  // The accessory view, if any, with its picture's file name.
  platform::View* accessory = nullptr;
  std::optional<std::string> accessoryPicture;
  bool anyTextSelectable = false;
  bool movableByBackground = false;
  int level = 0;
  bool visible = false;
  platform::Rect frame;
};

// Forwards to the application in place when it is made (the one that the test's entry
// put in place: real windows) except for these calls:
// - runModalForWindow records the dialog, runs `whileOpen` with its run loop in modal
//   mode and answers the code that stopModalWithCode was given meanwhile (a button of
//   the dialog pressed), else the next code of `answers` (the first button's when none
//   is left);
// - stopModalWithCode records the code; outside a modal run it is ignored;
// - terminate counts and throws Terminated;
// - activateIgnoringOtherApps counts;
// - screens and mouseLocation answer `screenLayout` and `pointer` when they are set.
// Put it in place with ScopedOverride<Application> once it is made. Its run loop must
// outlive it.
class ScriptedApplication : public platform::ForwardingApplication {
 public:
  explicit ScriptedApplication(platform::RunLoop& runLoop = platform::RunLoop::main())
      : ForwardingApplication(platform::Application::shared()), runLoop_(runLoop) {}

  long runModalForWindow(platform::Window& window) override;
  void stopModalWithCode(long code) override;
  [[noreturn]] void terminate() override {
    ++terminations;
    throw Terminated{};
  }
  void activateIgnoringOtherApps(bool /*flag*/) override { ++activations; }
  std::vector<platform::Screen> screens() override {
    return screenLayout ? *screenLayout : ForwardingApplication::screens();
  }
  platform::Point mouseLocation() override {
    return pointer ? *pointer : ForwardingApplication::mouseLocation();
  }

  std::deque<long> answers;
  std::function<void(const DialogRecord&)> whileOpen;
  std::vector<DialogRecord> dialogs;
  // The codes given to stopModalWithCode during modal runs, in order.
  std::vector<long> stops;
  int terminations = 0;
  int activations = 0;
  std::optional<std::vector<platform::Screen>> screenLayout;
  std::optional<platform::Point> pointer;

 private:
  platform::RunLoop& runLoop_;
  bool modal_ = false;
  std::optional<long> stopCode_;
};

// Reads what an alert's window shows.
DialogRecord recordDialog(platform::Window& window);

}  // namespace qvd::doubles
