// Conversions between Qt and us: screen space (Qt's origin is the virtual desktop's
// upper-left corner and y points down; ours is the primary screen's lower-left corner
// and y points up), events, colours and texts.
#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "QtPrivate.h"

namespace qvd::platform {

namespace {

QRect primaryGeometry() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : QRect();
}

}  // namespace

Rect fromQtRect(int x, int y, int width, int height) {
  const QRect primary = primaryGeometry();
  return makeRect(x - primary.x(), primary.y() + primary.height() - (y + height), width, height);
}

Point fromQtPoint(double x, double y) {
  const QRect primary = primaryGeometry();
  return {x - primary.x(), primary.y() + primary.height() - y};
}

Point toQtTopLeft(const Point& origin, double height) {
  const QRect primary = primaryGeometry();
  return {origin.x + primary.x(), primary.y() + primary.height() - origin.y - height};
}

namespace qt {

Rect fromQt(const QRect& rect) {
  return fromQtRect(rect.x(), rect.y(), rect.width(), rect.height());
}

QColor toQColor(const Color& color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QString toQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int rounded(double value) {
  return static_cast<int>(std::lround(value));
}

Event makeEvent(QWidget& widget, const QMouseEvent& mouse, Event::Type type) {
  Event event;
  event.type = type;
  const QPointF global = mouse.globalPosition();
  event.screenLocation = fromQtPoint(global.x(), global.y());
  QWidget* top = widget.window();
  const QPointF inTop = top->mapFromGlobal(global);
  event.locationInWindow = {inTop.x(), top->height() - inTop.y()};
  event.native = &mouse;
  return event;
}

}  // namespace qt

}  // namespace qvd::platform
