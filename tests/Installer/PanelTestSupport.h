// Shared helpers of the tests that show the installer's windows: bundle resources in
// the sandbox and the application's icon from them, the hand-in of the platform itself,
// the Qt widgets behind views, and geometry read from them.
#pragma once

#include <QApplication>
#include <QWidget>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Installer/Services.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/FileManager.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Task.h"
#include "Platform/Workspace.h"
#include "Qt/QtApplication.h"
#include "Sandbox/Sandbox.h"
#include "SandboxBundle.h"
#include "UI/Application.h"
#include "UI/Graphics.h"
#include "UI/View.h"
#include "UI/Window.h"

namespace qvd::testing_support {

// The hand-in of the platform itself, built as `main` builds it, from the platform's
// shared instances, with `bundle` as the application's bundle.
inline Services platformServices(platform::Bundle& bundle) {
  return Services{.fileManager = platform::FileManager::shared(),
                  .workspace = platform::Workspace::shared(),
                  .processInfo = platform::ProcessInfo::shared(),
                  .bundle = bundle,
                  .launcher = platform::ProcessLauncher::shared(),
                  .clock = platform::Clock::shared()};
}

// The application's bundle with its resources in a sandbox, and the application's icon
// set from it as `main` sets it, for as long as it lives.
class SandboxResources {
 public:
  explicit SandboxResources(const sandbox::Sandbox& sandbox,
                            std::initializer_list<std::string> without = {},
                            std::map<std::string, std::string> extra = {})
      : bundle_(sandbox, without, std::move(extra)),
        previousIcon_(platform::Application::shared().applicationIconImage()) {
    platform::Application::shared().setApplicationIconImage(
        platform::Image::named("Logo", bundle_, platform::FileManager::shared()));
  }
  ~SandboxResources() { platform::Application::shared().setApplicationIconImage(previousIcon_); }
  SandboxResources(const SandboxResources&) = delete;
  SandboxResources& operator=(const SandboxResources&) = delete;

  // The hand-in of the platform itself with this bundle.
  Services services() { return platformServices(bundle_); }

 private:
  SandboxBundle bundle_;
  std::optional<platform::Image> previousIcon_;
};

inline QWidget* widgetOf(const platform::View& view) {
  return platform::qtWidget(view);
}

inline QWidget* widgetOf(const platform::Window& window) {
  return platform::qtWindowWidget(window);
}

// A widget's rectangle in another widget's coordinates (Qt's, y down).
inline QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Brings the panel up as the launch flow does: ordered front as the privacy settings
// open, then centred, made key and ordered front again.
inline void bringUp(platform::Window& panel) {
  panel.orderFrontRegardless();
  panel.center();
  panel.makeKeyAndOrderFront();
  panel.orderFrontRegardless();
}

// Lets Qt lay out and show what is pending.
inline void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace qvd::testing_support
