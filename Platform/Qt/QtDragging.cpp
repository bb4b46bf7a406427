// Window drags: the window system moves the window where it can
// (QWindow::startSystemMove); elsewhere (the offscreen platform, for one) the window
// follows the pointer's moves until the button is released.
#include <QApplication>
#include <QWindow>

#include "Platform/Qt/QtPrivate.h"

namespace qvd::platform::qt {

namespace {

// Follows the pointer with a window from a press until the button is released. Deletes
// itself at the release.
class WindowDragger final : public QObject {
 public:
  WindowDragger(QWidget& window, QPointF pressedAt)
      : window_(&window), pressedAt_(pressedAt), startedAt_(window.pos()) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (window_ && (mouse->buttons() & Qt::LeftButton)) {
        const QPointF delta = mouse->globalPosition() - pressedAt_;
        window_->move(startedAt_ + delta.toPoint());
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
  QPointF pressedAt_;
  QPoint startedAt_;
};

}  // namespace

void startWindowDrag(QWidget& window, const Event& event) {
  const auto* mouse = static_cast<const QMouseEvent*>(event.native);
  if (mouse == nullptr) return;
  if (QWindow* handle = window.windowHandle(); handle != nullptr && handle->startSystemMove()) {
    return;
  }
  new WindowDragger(window, mouse->globalPosition());
}

}  // namespace qvd::platform::qt
