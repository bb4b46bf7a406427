// The application on Qt 6 widgets: windows are Qt windows, the event loop is Qt's, a
// modal run is a nested event loop. The parts: QtConversions.cpp (screen space and
// events), QtAppearance.cpp, QtViews.cpp (view widgets), QtWindows.cpp (window
// backends and alerts' dialogs), QtDragging.cpp, QtX11.cpp and this file, sharing
// QtPrivate.h. Main thread only.
#include "Qt/QtApplication.h"

#include <QtCore/private/qcoreapplication_p.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "QtBase/QtBase.h"
#include "QtPrivate.h"
#include "UI/RunLoop.h"

namespace qvd::platform {

namespace qt {

QPointer<QWidget> cursorTarget;

}  // namespace qt

namespace {

class QtApplicationImpl final : public Application, public QObject {
 public:
  QtApplicationImpl() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "qvdinstall";
      static char* argv[] = {name, nullptr};
      // Plugins and configuration from the host's Qt only, while the application is
      // made and after. While it is made, Qt adds the executable's folder to the
      // library paths and loads the platform's plugins (its integration, its theme)
      // from the first folder that has them: told of an executable in the host's plugin
      // folder, which only QtCore's private interface can tell it, Qt adds that folder,
      // which it has, and never the bundle's, whose canonical path it would take then.
      keepQtToTheHostInstallation();
      QCoreApplicationPrivate::setApplicationFilePath(
          QString::fromStdString(hostQtPluginFolder() + "/qvdinstall"));
      new QApplication(argc, argv);  // lives as long as the process
      keepQtToTheHostInstallation();
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));  // the application owns it
    appearance_ = qt::currentAppearance();
    if (chosenAppearance()) {
      QApplication::setPalette(qt::paletteFor(appearance_));
    }
    appearance_ = qt::currentAppearance();
    qApp->installEventFilter(this);
  }

  int run() override {
    RunLoop::main().post([this] {
      if (delegate() != nullptr) delegate()->applicationDidFinishLaunching();
    });
    return QApplication::exec();
  }

  void activateIgnoringOtherApps(bool /*flag*/) override {
    // Qt activates a window, not an application: the windows ordered front next are
    // raised and made active.
  }

  [[noreturn]] void terminate() override {
    std::fflush(nullptr);
    _exit(0);
  }

  Appearance effectiveAppearance() override { return qt::currentAppearance(); }

  long runModalForWindow(Window& window) override {
    RunLoop::ModalScope modal(RunLoop::main());
    if (qtWindowWidget(window) == nullptr) return 0;
    qt::showForModal(window);
    QEventLoop loop;
    QEventLoop* outer = std::exchange(modalLoop_, &loop);
    modalCode_ = 0;
    loop.exec(QEventLoop::DialogExec);
    modalLoop_ = outer;
    qt::hideAfterModal(window);
    return modalCode_;
  }

  void stopModalWithCode(long code) override {
    modalCode_ = code;
    if (modalLoop_ != nullptr) modalLoop_->quit();
  }

  std::vector<Screen> screens() override {
    std::vector<Screen> result;
    for (const QScreen* screen : QGuiApplication::screens()) {
      result.push_back({qt::fromQt(screen->geometry()), qt::fromQt(screen->availableGeometry())});
    }
    return result;
  }

  Point mouseLocation() override {
    const QPoint at = QCursor::pos();
    return fromQtPoint(at.x(), at.y());
  }

  void setCursor(CursorKind cursor) override {
    if (!qt::cursorTarget) return;
    qt::cursorTarget->setCursor(cursor == CursorKind::pointingHand ? Qt::PointingHandCursor
                                                                   : Qt::ArrowCursor);
  }

  std::unique_ptr<ViewBackend> makeViewBackend(View& view) override {
    return qt::makeViewBackend(view);
  }

  std::unique_ptr<WindowBackend> makeWindowBackend(Window& window) override {
    return qt::makeWindowBackend(window);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange) {
      const Appearance now = qt::currentAppearance();
      if (now != appearance_) {
        appearance_ = now;
        broadcastAppearanceChange();
      }
    }
    return false;
  }

 private:
  Appearance appearance_ = Appearance::light;
  QEventLoop* modalLoop_ = nullptr;
  long modalCode_ = 0;
};

}  // namespace

Application& qtApplication() {
  static auto* instance = new QtApplicationImpl;  // lives as long as the process
  return *instance;
}

QWidget* qtWidget(const View& view) {
  return qt::widgetOf(&view);
}

QWidget* qtWindowWidget(const Window& window) {
  return qt::windowWidgetOf(window);
}

}  // namespace qvd::platform
