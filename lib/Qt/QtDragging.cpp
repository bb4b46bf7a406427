// Window drags. A press starts nothing by itself: the drag begins once the pointer has
// moved the platform's drag distance with the button still held, so that a tap (a
// press and release in one go) never hands the pointer to the window system. Then the
// window system moves the window where it can (QWindow::startSystemMove), from where
// the pointer is then: the window stays that distance behind. Elsewhere (the offscreen
// platform, for one) the window catches up and follows the pointer's moves from the
// press until the button is released.
#include <QApplication>
#include <QStyleHints>
#include <QWindow>

#include "QtPrivate.h"

namespace qvd::platform::qt {

namespace {

// Follows the pointer with a window from a press until the button is released. Deletes
// itself at the release, when the button turns out not to be held any more, and when
// the window system has taken the move over.
class WindowDragger final : public QObject {
 public:
  WindowDragger(QWidget& window, QPointF pressedAt)
      : window_(&window), pressedAt_(pressedAt), startedAt_(window.pos()) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (done_) return false;
    if (event->type() == QEvent::MouseMove) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (!window_ || !(mouse->buttons() & Qt::LeftButton)) {
        finish();  // released where we did not see it
        return false;
      }
      follow(mouse->globalPosition());
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) finish();
    }
    return false;
  }

 private:
  void follow(QPointF at) {
    const QPointF delta = at - pressedAt_;
    if (!moving_) {
      if (delta.manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) return;
      moving_ = true;
      if (QWindow* handle = window_->windowHandle();
          handle != nullptr && handle->startSystemMove()) {
        finish();
        return;
      }
    }
    window_->move(startedAt_ + delta.toPoint());
  }

  void finish() {
    done_ = true;
    deleteLater();
  }

  QPointer<QWidget> window_;
  QPointF pressedAt_;
  QPoint startedAt_;
  bool moving_ = false;
  bool done_ = false;
};

}  // namespace

void startWindowDrag(QWidget& window, const Event& event) {
  const auto* mouse = static_cast<const QMouseEvent*>(event.native);
  if (mouse == nullptr) return;
  new WindowDragger(window, mouse->globalPosition());
}

}  // namespace qvd::platform::qt
