// Renders the installer's dialogs and its permission panel, light and dark, to PNG
// files, so that they can be looked at:
//   render_windows <resources folder> <output folder>
// Runs on Qt's offscreen platform; the windows are the application's own, built by the
// dialogs' and the panel's code with the bundle's resources, and shown as the application shows
// them (ordered front and key, at their own sizes). Each picture is read back and checked against
// the live window: the same size, and no part of the window squeezed below the size it needs. Exits
// with status 1 when a picture cannot be written or does not match.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Doubles/QtPresentation.h"
#include "Doubles/RecordingLauncher.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ResourceBundle.h"
#include "Doubles/ScriptedApplication.h"
#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "Platform/Clock.h"
#include "Platform/Override.h"
#include "Qt/QtApplication.h"
#include "UI/Application.h"
#include "UI/Graphics.h"

using namespace qvd;

namespace {

// What in a shown window is smaller than it needs to be: a visible part below its
// minimum size (the one set on it, else the one its content asks for). Empty when
// nothing is.
std::string squeezedParts(QWidget& window) {
  std::string found;
  for (QWidget* part : window.findChildren<QWidget*>()) {
    if (!part->isVisible()) continue;
    const QSize hint = part->minimumSizeHint();
    const QSize needed(part->minimumWidth() > 0 ? part->minimumWidth() : hint.width(),
                       part->minimumHeight() > 0 ? part->minimumHeight() : hint.height());
    if (part->width() < needed.width() || part->height() < needed.height()) {
      found += std::string(" ") + part->metaObject()->className() + " " +
               std::to_string(part->width()) + "x" + std::to_string(part->height()) + " < " +
               std::to_string(needed.width()) + "x" + std::to_string(needed.height());
    }
  }
  return found;
}

// Shows a window as the application does, writes its picture with what lies outside
// its shape (its round corners) left clear, and checks the file against the window.
bool save(platform::Window& window, const std::string& file) {
  QWidget* widget = platform::qtWindowWidget(window);
  if (widget == nullptr) return false;
  window.makeKeyAndOrderFront();
  QApplication::processEvents();
  if (!QTest::qWaitForWindowActive(widget)) {
    std::printf("FAILED %s: the window did not become key\n", file.c_str());
    return false;
  }
  QImage picture = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRegion shape = widget->mask();
  if (!shape.isEmpty()) {
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (!shape.contains(QPoint(x, y))) picture.setPixelColor(x, y, Qt::transparent);
      }
    }
  }
  if (!picture.save(QString::fromStdString(file))) {
    std::printf("FAILED %s: not written\n", file.c_str());
    return false;
  }
  const QImage written(QString::fromStdString(file));
  if (written.size() != widget->size()) {
    std::printf("FAILED %s: %dx%d written for a window of %dx%d\n", file.c_str(), written.width(),
                written.height(), widget->width(), widget->height());
    return false;
  }
  if (const std::string squeezed = squeezedParts(*widget); !squeezed.empty()) {
    std::printf("FAILED %s: squeezed:%s\n", file.c_str(), squeezed.c_str());
    return false;
  }
  std::printf("wrote %s (%dx%d)\n", file.c_str(), widget->width(), widget->height());
  return true;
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
  doubles::putQtPresentationInPlace();

  doubles::ResourceBundle bundle(resources);
  // The windows' icon, set from the bundle as the installer sets it.
  platform::Application::shared().setApplicationIconImage(
      platform::Image::named("Logo", bundle, platform::FileManager::defaultInstance()));
  bool ok = true;
  for (const auto appearance : {platform::Appearance::light, platform::Appearance::dark}) {
    platform::qtSetAppearance(appearance);
    const std::string suffix =
        appearance == platform::Appearance::dark ? "-dark.png" : "-light.png";

    // Each dialog as its modal run would show it.
    doubles::ScriptedApplication scripted;
    const platform::ScopedOverride<platform::Application> scriptedInPlace(scripted);
    doubles::RecordingWorkspace workspace;
    workspace.addRunningApplication("com.microsoft.Powerpoint");
    doubles::RecordingLauncher launcher;
    const Services services{.fileManager = platform::FileManager::defaultInstance(),
                            .workspace = workspace,
                            .processInfo = platform::ProcessInfo::defaultInstance(),
                            .bundle = bundle,
                            .launcher = launcher,
                            .clock = platform::Clock::defaultInstance()};
    AlertDialogs dialogs(services);

    auto controller =
        PermissionWindowController::create(services, [&dialogs] { dialogs.showSkipAlert(); }, {});
    controller->panel->center();
    ok = save(*controller->panel, output + "/panel" + suffix) && ok;
    // With the keyboard's focus moved on from "Cancel" to the help link.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ok = save(*controller->panel, output + "/panel-link-focused" + suffix) && ok;
    controller->panel.reset();
    controller.reset();

    const char* names[] = {"not-installed", "success-running", "success", "error", "skip"};
    int index = 0;
    scripted.whileOpen = [&](const doubles::DialogRecord&) {};
    auto render = [&](auto show) {
      std::string file = output + "/" + names[index++] + suffix;
      scripted.whileOpen = [&, file](const doubles::DialogRecord&) {
        for (platform::Window* window : platform::Window::allWindows()) {
          if (window->kind() == platform::Window::Kind::alert && window->isVisible()) {
            ok = save(*window, file) && ok;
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
