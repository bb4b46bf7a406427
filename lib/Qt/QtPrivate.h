// What the parts of the Qt presentation share: conversions, the appearance, the view
// widgets' base, the top-level widgets' base, window drags and X11. A private header of
// qvd_ui_qt: only its own sources read it (tests read Qt's widgets through
// QtApplication.h). Main thread only.
#pragma once

#include <QColor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMargins>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Qt/QtApplication.h"
#include "UI/Window.h"

namespace qvd::platform::qt {

// Screen space (QtConversions.cpp).
Rect fromQt(const QRect& rect);

// Conversions of our values (QtConversions.cpp).
QColor toQColor(const Color& color);
QString toQString(const std::string& text);
int rounded(double value);

// The appearance (QtAppearance.cpp): QVD_APPEARANCE when set, else the palette's.
Appearance currentAppearance();
QPalette paletteFor(Appearance appearance);
// The accent colour: selections and the keyboard focus.
QColor accentColor(Appearance appearance);
// The fill of a window's default button, under a white title.
QColor defaultButtonColor(Appearance appearance);
// The room a button's title keeps clear at either end.
inline constexpr int kButtonTitlePadding = 14;

// An event of ours for a mouse event that `widget` received (QtConversions.cpp).
Event makeEvent(QWidget& widget, const QMouseEvent& mouse, Event::Type type);

// The widget whose cursor update is being handled; setCursor applies to it.
extern QPointer<QWidget> cursorTarget;

// The part of every widget that shows a view (QtViews.cpp): it hands the widget's
// events to the view and shows the state that its kind of view has. The widget owns
// it (it is the widget); the view's backend holds both while the widget lives.
class ViewWidget {
 public:
  explicit ViewWidget(View& view) : view_(&view) {}
  virtual ~ViewWidget();
  ViewWidget(const ViewWidget&) = delete;
  ViewWidget& operator=(const ViewWidget&) = delete;

  View* view() const { return view_; }
  // The view goes first: events reach nothing any more.
  void detach() { view_ = nullptr; }
  virtual QWidget& widget() = 0;

  // The Qt widget's own handling of a press and of a key.
  virtual void baseMousePress(QMouseEvent* event) = 0;
  virtual void baseKeyPress(QKeyEvent* event) = 0;
  // Shows the view's state that belongs to its kind.
  virtual void present(Appearance /*appearance*/) {}
  // The size the content needs, where the widget's size hint does not say it.
  virtual std::optional<Size> fittingSize() { return std::nullopt; }
  virtual void subviewsChanged() {}

 protected:
  // For the widget's event handlers. forwardPress answers whether the view took it.
  bool forwardPress(QMouseEvent* event);
  bool forwardKey(QKeyEvent* event);
  void forwardEnter(QEnterEvent* event);
  void geometryChanged();

 private:
  View* view_;
};

// The widget that shows a view, and the backend that holds it (QtViews.cpp).
ViewWidget& makeViewWidget(View& view);
std::unique_ptr<ViewBackend> makeViewBackend(View& view);
// The widget of a view shown by Qt widgets; null otherwise.
QWidget* widgetOf(const View* view);

// The top-level widget of a window (QtWindows.cpp): its content view fills it.
class TopLevel {
 public:
  explicit TopLevel(Window& window) : window_(&window) {}
  virtual ~TopLevel();
  TopLevel(const TopLevel&) = delete;
  TopLevel& operator=(const TopLevel&) = delete;

  virtual QWidget& widget() = 0;
  void detach() { window_ = nullptr; }
  QVBoxLayout* contentLayout() const { return layout_; }
  // A window without a title bar has an edge of its own: a hairline along rounded
  // corners, drawn above its content.
  void setEdged(bool edged);
  void raiseEdge();
  // Run when the window system's close request closed the window.
  std::function<void()> closed;

 protected:
  // Lays the content out; the widget calls it once made.
  void setUp(QWidget& widget);
  // A press that reached the window itself: drags a window movable by its background.
  bool forwardPress(QMouseEvent* event);
  // Escape: presses the window's cancel button, if it has one.
  bool pressCancelButton();
  // Whether the window system may close the window (it has the closable style).
  bool acceptsClose() const;
  // Whether it may minimise it (it has the miniaturizable style).
  bool acceptsMinimise() const;
  // A window minimised that may not be: shown again as it was, in front.
  void unminimise();
  // Fits the edge to the window's size.
  void shapeEdge();

 private:
  Window* window_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> edge_;
};

std::unique_ptr<WindowBackend> makeWindowBackend(Window& window);
// The top-level widget of a window shown by Qt widgets; null otherwise.
QWidget* windowWidgetOf(const Window& window);
// A modal run shows its window at once (placed where it is) and hides it at its end.
void showForModal(const Window& window);
void hideAfterModal(const Window& window);

// Moves `window` with the pointer from the press that `event` holds, once the pointer
// has moved the platform's drag distance with the button held (QtDragging.cpp).
void startWindowDrag(QWidget& window, const Event& event);

// X11 (QtX11.cpp); elsewhere these do nothing.
bool onX11();
// Puts a window that is not shown yet on every desktop, sticky, when it is shown.
void joinAllDesktops(QWidget& window);
// What a window manager may offer the user to do with a window; it may always move it.
struct WindowFunctions {
  bool minimise = false;
  bool close = false;
  bool resize = false;
};
// Tells the window manager, for a window that is not shown yet, which functions it has.
void declareFunctions(QWidget& window, const WindowFunctions& functions);
// Gives a window that is not shown yet `name` as its class, which task lists show.
void nameClass(QWidget& window, const QString& name);
// The margins of the frame that the window manager is going to give a window not shown
// yet, as it tells them when asked; none without X11 or a window manager that tells.
std::optional<QMargins> expectedFrameExtents(QWidget& window);

}  // namespace qvd::platform::qt
