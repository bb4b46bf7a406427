// Renders the installer's dialogs and its permission panel, light and dark, to PNG
// files, so that they can be looked at:
//   render_windows <resources folder> <output folder>
// Runs on Qt's offscreen platform; the windows are the application's own, built by its
// dialogs' and its panel's code with the bundle's resources.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Doubles/RecordingLauncher.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ResourceBundle.h"
#include "Doubles/ScriptedApplication.h"
#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "Platform/Qt/QtApplication.h"

using namespace qvd;

namespace {

// A window's picture, with what lies outside its shape (its round corners) left clear.
bool save(QWidget* widget, const std::string& file) {
  if (widget == nullptr) return false;
  widget->show();
  QApplication::processEvents();
  QImage picture = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRegion shape = widget->mask();
  if (!shape.isEmpty()) {
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (!shape.contains(QPoint(x, y))) picture.setPixelColor(x, y, Qt::transparent);
      }
    }
  }
  const bool saved = picture.save(QString::fromStdString(file));
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", file.c_str(), widget->width(),
              widget->height());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_windows <resources folder> <output folder>\n");
    return 2;
  }
  const std::string output = argv[2];
  std::filesystem::create_directories(output);
  // A root of its own, with the resources in it: nothing reaches the host's folders.
  std::string root = (std::filesystem::temp_directory_path() / "qvd-render-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 2;
  std::filesystem::copy(argv[1], root + "/Resources", std::filesystem::copy_options::recursive);
  setenv("QVD_ROOT", root.c_str(), 1);
  setenv("USER", "tester", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string resources = "/Resources";
  int qtArgc = 1;
  char name[] = "render_windows";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);

  doubles::ResourceBundle bundle(resources);
  // The panel looks its resources up in the main bundle.
  platform::ScopedOverride<platform::Bundle> bundleInPlace(bundle);
  bool ok = true;
  for (const auto appearance : {platform::Appearance::light, platform::Appearance::dark}) {
    platform::qtSetAppearance(appearance);
    const std::string suffix =
        appearance == platform::Appearance::dark ? "-dark.png" : "-light.png";

    // Each dialog as its modal run would show it.
    doubles::ScriptedApplication scripted;
    doubles::RecordingWorkspace workspace;
    workspace.addRunningApplication("com.microsoft.Powerpoint");
    doubles::RecordingLauncher launcher;
    AlertDialogs dialogs(Services{.application = scripted,
                                  .fileManager = platform::FileManager::defaultInstance(),
                                  .workspace = workspace,
                                  .processInfo = platform::ProcessInfo::defaultInstance(),
                                  .bundle = bundle,
                                  .launcher = launcher,
                                  .runLoop = platform::RunLoop::defaultInstance()});

    auto controller = PermissionWindowController::create([&dialogs] { dialogs.showSkipAlert(); });
    ok = save(platform::qtWindowWidget(*controller->window()), output + "/panel" + suffix) && ok;

    const char* names[] = {"not-installed", "success-running", "success", "error", "skip"};
    int index = 0;
    scripted.whileOpen = [&](const doubles::DialogRecord&) {};
    auto render = [&](auto show) {
      std::string file = output + "/" + names[index++] + suffix;
      scripted.whileOpen = [&, file](const doubles::DialogRecord&) {
        for (platform::Window* window : platform::Window::allWindows()) {
          QWidget* widget = platform::qtWindowWidget(*window);
          if (window->kind() == platform::Window::Kind::alert && widget && window->isVisible()) {
            ok = save(widget, file) && ok;
          }
        }
      };
      try {
        show();
      } catch (const doubles::Terminated&) {
      }
    };
    render([&] { dialogs.showPowerPointNotInstalledAlert(); });
    render([&] { dialogs.showSuccessAlert(); });
    workspace.running.clear();
    render([&] { dialogs.showSuccessAlert(); });
    render([&] { dialogs.showErrorAlert("error text"); });
    scripted.answers = {platform::kAlertFirstButtonReturn};
    render([&] { dialogs.showSkipAlert(); });
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return ok ? 0 : 1;
}
