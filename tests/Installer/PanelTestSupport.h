// Shared helpers of the tests that show the installer's windows: bundle resources in
// the sandbox, the hand-in of the platform itself, the Qt widgets behind views, and
// geometry read from them.
#pragma once

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Doubles/ResourceBundle.h"
#include "Installer/Services.h"
#include "Platform/Bundle.h"
#include "Platform/FileManager.h"
#include "Platform/Override.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Qt/QtApplication.h"
#include "Platform/Task.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/RunLoop.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/Workspace.h"
#include "Sandbox/Sandbox.h"

namespace qvd::testing_support {

// The bundle's resources of the source tree.
inline const std::string kSourceResources = QVD_SOURCE_RESOURCES;
inline const std::string kResources = "/Applications/Quorvale Installer.app/Contents/Resources";

// A bundle whose resources lie in the sandbox: the source tree's resources, less those
// named in `without`, plus `extra` files (name to contents). Hand it in as the
// services' bundle. Lives as long as the sandbox.
class SandboxBundle : public doubles::ResourceBundle {
 public:
  explicit SandboxBundle(const sandbox::Sandbox& sandbox,
                         std::initializer_list<std::string> without = {},
                         std::map<std::string, std::string> extra = {})
      : ResourceBundle(kResources, "/Applications/Quorvale Installer.app") {
    const std::filesystem::path folder = sandbox.host(kResources);
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(kSourceResources)) {
      const std::string name = entry.path().filename().string();
      if (std::find(without.begin(), without.end(), name) != without.end()) continue;
      std::filesystem::copy_file(entry.path(), folder / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    for (const auto& [name, contents] : extra) sandbox.writeFile(kResources + "/" + name, contents);
  }
};

// Puts a SandboxBundle in place of the main bundle, for views that look their resources
// up there (the permission panel).
class SandboxResources {
 public:
  explicit SandboxResources(const sandbox::Sandbox& sandbox,
                            std::initializer_list<std::string> without = {},
                            std::map<std::string, std::string> extra = {})
      : bundle_(sandbox, without, std::move(extra)), inPlace_(bundle_) {}

 private:
  SandboxBundle bundle_;
  platform::ScopedOverride<platform::Bundle> inPlace_;
};

// The hand-in of the platform itself, built as `main` builds it: the application and the
// run loop that the test's entry put in place, and the platform's shared instances (the
// main bundle: a SandboxResources' bundle where one is in place).
inline Services platformServices() {
  return Services{.application = platform::Application::shared(),
                  .fileManager = platform::FileManager::shared(),
                  .workspace = platform::Workspace::shared(),
                  .processInfo = platform::ProcessInfo::shared(),
                  .bundle = platform::Bundle::main(),
                  .launcher = platform::ProcessLauncher::shared(),
                  .runLoop = platform::RunLoop::main()};
}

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
