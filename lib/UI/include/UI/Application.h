// The application: its delegate, event loop, modal runs, appearance and termination,
// and the toolkit that shows its windows.
//
// The model has none of its own: the program's top puts the application of the
// presentation it chose in place (qvdinstall through Platform/Presentations/, tests in
// their own mains), and everything takes the application from there, never from a
// hand-in: views and windows their backends, alerts their modal runs and the buttons
// that stop them, so that the application that runs a modal is the one its buttons stop.
// Tests put another in place for a while with ScopedOverride<Application>, usually a
// ForwardingApplication that overrides a few calls. Main thread only.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Override.h"
#include "UI/Geometry.h"
#include "UI/Graphics.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::platform {

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate();
  virtual void applicationDidFinishLaunching() {}
};

// A screen's full frame and the part that windows may use (less menu bar and dock),
// in screen space.
struct Screen {
  Rect frame;
  Rect visibleFrame;

  // The screens in the toolkit's order, the primary one first.
  static std::vector<Screen> screens();
};

// Where a presentation that shows text prints a text of the program's own.
enum class TextStream { output, errors };

class Application {
 public:
  virtual ~Application();
  // The application in place; taken before one is put in place, it ends the process.
  static Application& shared() { return Shared<Application>::get(); }

  ApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }

  // Runs the event loop; its first event tells the delegate that launching finished.
  virtual int run() = 0;
  virtual void activateIgnoringOtherApps(bool flag) = 0;
  // Ends the process with status 0 at once; never returns.
  [[noreturn]] virtual void terminate() = 0;
  virtual Appearance effectiveAppearance() = 0;

  // Shows `window` as a modal dialog and blocks (the run loop in modal mode) until
  // stopModalWithCode is called; answers that code.
  virtual long runModalForWindow(Window& window) = 0;
  virtual void stopModalWithCode(long code) = 0;

  virtual std::vector<Screen> screens() = 0;
  virtual Point mouseLocation() = 0;
  // Shows `cursor` over the view whose cursor update is being handled.
  virtual void setCursor(CursorKind cursor) = 0;

  virtual std::unique_ptr<ViewBackend> makeViewBackend(View& view) = 0;
  virtual std::unique_ptr<WindowBackend> makeWindowBackend(Window& window) = 0;

  // The application's icon, which its windows and alerts carry; none until the program's
  // top sets it (from the bundle handed in).
  virtual std::optional<Image> applicationIconImage() { return iconImage_; }
  virtual void setApplicationIconImage(std::optional<Image> image) {
    iconImage_ = std::move(image);
  }

  // A presentation that shows text (the terminal) prints `text`, a line or more of the
  // program's own; the others ignore it.
  virtual void tell(const std::string& /*text*/, TextStream /*stream*/ = TextStream::output) {}

  // Tells every open window's views that the appearance changed.
  static void broadcastAppearanceChange();

 private:
  ApplicationDelegate* delegate_ = nullptr;
  std::optional<Image> iconImage_;
};

// Forwards every call to another application; test doubles derive from it.
class ForwardingApplication : public Application {
 public:
  explicit ForwardingApplication(Application& target) : target_(target) {}
  int run() override { return target_.run(); }
  void activateIgnoringOtherApps(bool flag) override { target_.activateIgnoringOtherApps(flag); }
  [[noreturn]] void terminate() override {
    target_.terminate();
    std::abort();  // an application whose terminate returns is broken
  }
  Appearance effectiveAppearance() override { return target_.effectiveAppearance(); }
  long runModalForWindow(Window& window) override { return target_.runModalForWindow(window); }
  void stopModalWithCode(long code) override { target_.stopModalWithCode(code); }
  std::vector<Screen> screens() override { return target_.screens(); }
  Point mouseLocation() override { return target_.mouseLocation(); }
  void setCursor(CursorKind cursor) override { target_.setCursor(cursor); }
  std::unique_ptr<ViewBackend> makeViewBackend(View& view) override {
    return target_.makeViewBackend(view);
  }
  std::unique_ptr<WindowBackend> makeWindowBackend(Window& window) override {
    return target_.makeWindowBackend(window);
  }
  std::optional<Image> applicationIconImage() override { return target_.applicationIconImage(); }
  void setApplicationIconImage(std::optional<Image> image) override {
    target_.setApplicationIconImage(std::move(image));
  }
  void tell(const std::string& text, TextStream stream = TextStream::output) override {
    target_.tell(text, stream);
  }

 protected:
  Application& target() { return target_; }

 private:
  Application& target_;
};

}  // namespace qvd::platform
