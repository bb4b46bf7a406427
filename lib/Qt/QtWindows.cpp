// Windows on Qt: top-level widgets, and for alerts dialogs of ours laid out as an
// alert. A window that cannot be resized (no kWindowStyleMaskResizable) has a fixed
// size, so that no window manager offers handles. When shown, a titled window's top
// edge is moved onto its screen's visible area.
// A window without a title bar has a hairline edge and rounded corners.
//
// A window's frame is its outer edge, title bar included, as the window system draws
// it: read from the window once shown, and before that asked of the window manager
// (X11), so that a window is placed by its frame before it first appears. Without a
// frame (the offscreen platform) the content's rectangle is the frame.
//
// A window is first shown where it is placed: ordering it front shows it when control
// returns to the event loop or when its modal run starts, as AppKit shows a window at the
// end of the run loop's turn.
//
// A window that cannot be closed (no kWindowStyleMaskClosable) ignores the window
// system's close requests, and one that cannot be minimised (no
// kWindowStyleMaskMiniaturizable) is declared so to the window manager and comes back
// at once where one minimises it all the same. Escape presses a window's cancel button. A
// window that joins all spaces is shown on every desktop where the window system has
// them; an alert goes where the window it is opened from goes (the newest shown window
// that is not an alert): it is that window's transient, and on every desktop while that
// window is. Every window carries the application's icon, and its name as the title and
// class that task lists show (the window system draws the title only on a title bar).
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <utility>

#include "Platform/BuildSettings.h"
#include "QtPrivate.h"

namespace qvd::platform::qt {

TopLevel::~TopLevel() = default;

void TopLevel::setUp(QWidget& widget) {
  layout_ = new QVBoxLayout(&widget);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

namespace {

// Whether a view and every view above it are shown.
bool shown(const View& view) {
  for (const View* at = &view; at != nullptr; at = at->superview()) {
    if (at->isHidden()) return false;
  }
  return true;
}

// The button that cancels in the views from `view` down: the one whose key equivalent
// is Escape, else the one titled "Cancel"; only one that is shown and can be pressed.
QPushButton* cancelButtonIn(View& view, bool byTitle) {
  if (auto* button = dynamic_cast<Button*>(&view)) {
    const bool cancels = byTitle ? button->title() == "Cancel" : button->keyEquivalent() == "\x1b";
    auto* widget = qobject_cast<QPushButton*>(widgetOf(button));
    if (cancels && widget != nullptr && shown(view) && widget->isVisible() && widget->isEnabled()) {
      return widget;
    }
  }
  for (const auto& subview : view.subviews()) {
    if (QPushButton* found = cancelButtonIn(*subview, byTitle)) return found;
  }
  return nullptr;
}

}  // namespace

bool TopLevel::pressCancelButton() {
  View* content = window_ != nullptr ? window_->contentView() : nullptr;
  if (content == nullptr) return false;
  QPushButton* button = cancelButtonIn(*content, false);
  if (button == nullptr) button = cancelButtonIn(*content, true);
  if (button == nullptr) return false;
  button->click();
  return true;
}

bool TopLevel::acceptsClose() const {
  return window_ != nullptr && (window_->styleMask() & kWindowStyleMaskClosable) != 0;
}

bool TopLevel::acceptsMinimise() const {
  return window_ != nullptr && (window_->styleMask() & kWindowStyleMaskMiniaturizable) != 0;
}

void TopLevel::unminimise() {
  QWidget& top = widget();
  if (!top.isMinimized()) return;
  top.setWindowState(top.windowState() & ~Qt::WindowMinimized);
  top.raise();
  // The key window is the modal one while a modal run goes on.
  QWidget* modal = QApplication::activeModalWidget();
  (modal != nullptr ? modal : &top)->activateWindow();
}

bool TopLevel::forwardPress(QMouseEvent* event) {
  if (window_ == nullptr || event->button() != Qt::LeftButton ||
      !window_->isMovableByWindowBackground()) {
    return false;
  }
  window_->performWindowDrag(makeEvent(widget(), *event, Event::Type::leftMouseDown));
  return true;
}

namespace {

// The radius of the corners of a window without a title bar.
constexpr int kCornerRadius = 10;

QPainterPath outline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, kCornerRadius, kCornerRadius);
  return path;
}

// The edge of a window without a title bar, drawn above its content: a hairline along
// rounded corners. Takes no pointer events.
class Edge final : public QWidget {
 public:
  explicit Edge(QWidget& window) : QWidget(&window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = currentAppearance() == Appearance::dark;
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 90) : QColor(0, 0, 0, 80), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
  }
};

// A top-level widget of class `QtWidget`: the Qt side of TopLevel.
template <class QtWidget>
class TopLevelOf : public QtWidget, public TopLevel {
 public:
  explicit TopLevelOf(Window& window) : TopLevel(window) { setUp(*this); }
  QWidget& widget() override { return *this; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (!forwardPress(event)) QtWidget::mousePressEvent(event);
  }

  void resizeEvent(QResizeEvent* event) override {
    QtWidget::resizeEvent(event);
    shapeEdge();
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        pressCancelButton()) {
      event->accept();
      return;
    }
    QtWidget::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (acceptsClose()) {
      QtWidget::closeEvent(event);
      if (event->isAccepted() && closed) closed();
    } else {
      event->ignore();
    }
  }

  void changeEvent(QEvent* event) override {
    QtWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && this->isMinimized() && !acceptsMinimise()) {
      // Once the window system has told all it has to tell about the change.
      QMetaObject::invokeMethod(
          this, [this] { unminimise(); }, Qt::QueuedConnection);
    }
  }
};

using WindowWidget = TopLevelOf<QWidget>;

// An alert's dialog: Escape and the window's close do not end it; only its buttons do.
class AlertDialog final : public TopLevelOf<QDialog> {
 public:
  explicit AlertDialog(Window& window) : TopLevelOf<QDialog>(window) {
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
  }
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// The application's name, the bundle's.
QString applicationName() {
  return QString::fromUtf8(build::kBundleName);
}

// The application's icon; none without it.
QIcon applicationIcon() {
  const auto logo = Application::shared().applicationIconImage();
  if (!logo) return {};
  QPixmap picture;
  if (!picture.loadFromData(reinterpret_cast<const uchar*>(logo->data().data()),
                            static_cast<uint>(logo->data().size()))) {
    return {};
  }
  return QIcon(picture);
}

class QtWindowBackend final : public WindowBackend {
 public:
  explicit QtWindowBackend(Window& window) : window_(window) {
    if (window.kind() == Window::Kind::alert) {
      auto* dialog = new AlertDialog(window);
      top_ = dialog;
      widget_ = dialog;
    } else {
      auto* plain = new WindowWidget(window);
      top_ = plain;
      widget_ = plain;
    }
    const Size size = window.initialContentRect().size;
    widget_->resize(rounded(size.width), rounded(size.height));
    const Point topLeft = toQtTopLeft(window.initialContentRect().origin, size.height);
    widget_->move(rounded(topLeft.x), rounded(topLeft.y));
    widget_->setWindowIcon(applicationIcon());
    widget_->setWindowTitle(applicationName());
    top_->closed = [this] { showPending_ = false; };
    sync();
  }

  ~QtWindowBackend() override {
    if (!widget_) return;
    top_->detach();
    // The content view's widget stays with its view.
    if (QWidget* child = widgetOf(window_.contentView())) {
      child->hide();
      child->setParent(nullptr);
    }
    widget_->hide();
    delete widget_.data();
  }

  QWidget* widget() const { return widget_; }

  Rect frame() override {
    if (!widget_) return {};
    settle();
    return fromQt(widget_->geometry().marginsAdded(frameMargins()));
  }

  void setFrameOrigin(const Point& origin) override {
    if (!widget_) return;
    const QMargins margins = frameMargins();
    const int height = widget_->height() + margins.top() + margins.bottom();
    const Point topLeft = toQtTopLeft(origin, height);
    placeFrame(QPoint(rounded(topLeft.x), rounded(topLeft.y)), margins);
  }

  void center() override {
    if (!widget_) return;
    const QMargins margins = frameMargins();
    const QRect current = widget_->geometry().marginsAdded(margins);
    const QScreen* screen = widget_->isVisible() ? widget_->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // Centred across, a third of the free height above and two thirds below.
    const QRect area = screen->availableGeometry();
    const double x = area.x() + (area.width() - current.width()) / 2.0;
    const double y = area.y() + std::max(0.0, (area.height() - current.height()) / 3.0);
    placeFrame(QPoint(rounded(x), rounded(y)), margins);
  }

  Rect contentRectForFrameRect(const Rect& frame) override {
    if (!widget_) return frame;
    const QMargins margins = frameMargins();
    return makeRect(frame.minX() + margins.left(), frame.minY() + margins.bottom(),
                    frame.width() - margins.left() - margins.right(),
                    frame.height() - margins.top() - margins.bottom());
  }

  void orderFront(bool makeKey) override {
    if (!widget_) return;
    settle();
    if (!widget_->isVisible()) {
      // Shown once placed: at the next pass of the event loop, or by its modal run.
      keyPending_ = keyPending_ || makeKey;
      if (!std::exchange(showPending_, true)) {
        QMetaObject::invokeMethod(
            widget_.data(), [this] { showNow(); }, Qt::QueuedConnection);
      }
      return;
    }
    widget_->raise();
    if (makeKey) widget_->activateWindow();
  }

  // Shows a window ordered front and not shown yet.
  void showNow() {
    if (!widget_ || !showPending_) return;
    showPending_ = false;
    if (!widget_->isVisible()) show();
    widget_->raise();
    if (std::exchange(keyPending_, false)) widget_->activateWindow();
  }

  bool isVisible() override { return widget_ && (showPending_ || widget_->isVisible()); }
  bool isKey() override { return widget_ && widget_->isActiveWindow(); }

  // A modal run shows the window now and hides it at its end.
  void showForModal() {
    showPending_ = true;
    keyPending_ = true;
    showNow();
  }
  void hideAfterModal() {
    showPending_ = false;
    if (widget_) widget_->hide();
  }

  void sync() override {
    if (!widget_) return;
    Qt::WindowFlags flags;
    bool titleless = false;
    if (window_.kind() == Window::Kind::alert) {
      flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    } else {
      const auto* panel = dynamic_cast<const Panel*>(&window_);
      const bool floating = panel != nullptr && panel->isFloatingPanel();
      flags = floating ? Qt::Tool : Qt::Window;
      const unsigned mask = window_.styleMask();
      titleless = (mask & kWindowStyleMaskTitled) == 0 ||
                  ((mask & kWindowStyleMaskFullSizeContentView) != 0 &&
                   window_.titleVisibility() == WindowTitleVisibility::hidden &&
                   window_.titlebarAppearsTransparent());
      if (titleless) {
        flags |= Qt::FramelessWindowHint;
      } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (mask & kWindowStyleMaskClosable) flags |= Qt::WindowCloseButtonHint;
        if (mask & kWindowStyleMaskMiniaturizable) flags |= Qt::WindowMinimizeButtonHint;
      }
    }
    if (window_.level() >= kFloatingWindowLevel) flags |= Qt::WindowStaysOnTopHint;
    if (flags != widget_->windowFlags()) {
      const bool visible = widget_->isVisible();
      widget_->setWindowFlags(flags);
      if (visible) show();
    }
    top_->setEdged(titleless);
    if (resizable()) {
      loosen();
    } else {
      fix();
    }
  }

  void contentViewChanged() override {
    if (!widget_) return;
    auto* layout = top_->contentLayout();
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* old = item->widget()) {
        old->hide();
        old->setParent(nullptr);
      }
      delete item;
    }
    if (QWidget* child = widgetOf(window_.contentView())) {
      child->setParent(widget_);
      layout->addWidget(child);
      child->setVisible(!window_.contentView()->isHidden());
    }
    top_->raiseEdge();
  }

  void performDrag(const Event& event) override {
    if (widget_) startWindowDrag(*widget_, event);
  }

  void arrangeAlert(const AlertParts& parts) override {
    QWidget* content = widgetOf(window_.contentView());
    if (content == nullptr) return;
    auto* grid = static_cast<QGridLayout*>(content->layout());
    if (grid == nullptr) {
      grid = new QGridLayout(content);
    } else {
      while (QLayoutItem* item = grid->takeAt(0)) delete item;
    }
    grid->setContentsMargins(20, 20, 20, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    const auto place = [&](View* view, int row, int column, int rows, int columns,
                           Qt::Alignment alignment) {
      QWidget* widget = widgetOf(view);
      if (widget == nullptr) return;
      widget->setParent(content);
      widget->setVisible(!view->isHidden());
      grid->addWidget(widget, row, column, rows, columns, alignment);
    };
    int row = 0;
    place(parts.icon, 0, 0, 3, 1, Qt::AlignTop);
    if (QWidget* icon = widgetOf(parts.icon)) icon->setFixedSize(64, 64);
    for (View* text : {parts.message, parts.informative}) {
      if (QWidget* label = widgetOf(text)) {
        label->setMinimumWidth(260);
        label->setMaximumWidth(300);
      }
    }
    place(parts.message, row++, 1, 1, 1, Qt::AlignLeft);
    place(parts.informative, row++, 1, 1, 1, Qt::AlignLeft);
    if (parts.accessory != nullptr) {
      if (QWidget* accessory = widgetOf(parts.accessory)) {
        const Size size = parts.accessory->frame().size;
        accessory->setFixedSize(rounded(size.width), rounded(size.height));
      }
      place(parts.accessory, row++, 1, 1, 1, Qt::AlignLeft);
    }
    // The first button is the rightmost, as alerts show them.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    for (auto it = parts.buttons.rbegin(); it != parts.buttons.rend(); ++it) {
      QWidget* button = widgetOf(*it);
      if (button == nullptr) continue;
      button->setParent(content);
      button->setVisible(!(*it)->isHidden());
      button->setMinimumWidth(88);
      buttons->addWidget(button);
    }
    grid->addLayout(buttons, std::max(row, 3), 0, 1, 2);
    grid->setRowMinimumHeight(row, 8);
    const bool fixed = fixed_;
    loosen();
    settle();
    widget_->adjustSize();
    if (fixed) fix();
  }

 private:
  bool resizable() const { return (window_.styleMask() & kWindowStyleMaskResizable) != 0; }

  // Holds the window at its size.
  void fix() {
    if (fixed_) {
      widget_->setFixedSize(widget_->size());
      return;
    }
    freeMinimum_ = widget_->minimumSize();
    fixed_ = true;
    widget_->setFixedSize(widget_->size());
  }

  // Lets the window take any size again (from the smallest one its layout allows).
  void loosen() {
    if (!fixed_) return;
    fixed_ = false;
    widget_->setMinimumSize(freeMinimum_);
    widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }

  // Lets the layouts give the window the size its content needs, heights that follow
  // widths (wrapping text) included.
  void settle() {
    auto* layout = widget_->layout();
    if (layout == nullptr) return;
    const bool fixed = fixed_;
    loosen();
    layout->activate();
    if (layout->hasHeightForWidth()) {
      const int height = layout->totalHeightForWidth(widget_->width());
      if (height > widget_->minimumHeight()) widget_->setMinimumHeight(height);
      if (height > widget_->height()) widget_->resize(widget_->width(), height);
    }
    if (fixed) fix();
  }

  // Shows the window not shown yet: on every desktop when it joins all spaces, an alert
  // with the window it is opened from, and with its functions and class told.
  void show() {
    keepTopOnScreen();
    bool allDesktops =
        (window_.collectionBehavior() & kWindowCollectionBehaviorCanJoinAllSpaces) != 0;
    if (window_.kind() == Window::Kind::alert) allDesktops = followOwner() || allDesktops;
    if (allDesktops) joinAllDesktops(*widget_);
    const unsigned mask = window_.styleMask();
    declareFunctions(*widget_, {.minimise = (mask & kWindowStyleMaskMiniaturizable) != 0,
                                .close = (mask & kWindowStyleMaskClosable) != 0,
                                .resize = resizable()});
    nameClass(*widget_, applicationName());
    if (window_.kind() != Window::Kind::alert) focusFirstButton();
    widget_->show();
  }

  // Gives the keyboard focus to the window's first button when nothing in it holds the
  // focus yet: the keyboard's first stop is a button, and other controls that take the
  // focus (links) are reached from there by Tab. Alerts' dialogs choose their own.
  void focusFirstButton() {
    if (widget_->focusWidget() != nullptr) return;
    for (QWidget* at = widget_->nextInFocusChain(); at != widget_; at = at->nextInFocusChain()) {
      if (qobject_cast<QPushButton*>(at) != nullptr && at->isEnabled() &&
          at->isVisibleTo(widget_) && (at->focusPolicy() & Qt::TabFocus) != 0) {
        at->setFocus(Qt::ActiveWindowFocusReason);
        return;
      }
    }
  }

  // Makes the alert the transient of the window it is opened from: the newest shown
  // window that is not an alert (none without one). Answers whether that window is on
  // every desktop.
  bool followOwner() {
    const Window* owner = nullptr;
    for (const Window* other : Window::allWindows()) {
      if (other != &window_ && other->kind() != Window::Kind::alert && other->isVisible()) {
        owner = other;
      }
    }
    QWidget* ownerWidget = owner != nullptr ? windowWidgetOf(*owner) : nullptr;
    QWindow* parent = nullptr;
    if (ownerWidget != nullptr) {
      ownerWidget->winId();  // its native window, made now if it is not there yet
      parent = ownerWidget->windowHandle();
    }
    widget_->winId();
    widget_->windowHandle()->setTransientParent(parent);
    return parent != nullptr &&
           (owner->collectionBehavior() & kWindowCollectionBehaviorCanJoinAllSpaces) != 0;
  }

  // The margins of the window's frame: as the window system drew it once the window is
  // shown, and before that as the window manager says it will draw it (asked once for
  // each native window). A window without a title bar has none.
  QMargins frameMargins() {
    if (widget_->isVisible()) {
      const QRect outer = widget_->frameGeometry();
      const QRect inner = widget_->geometry();
      return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
              outer.bottom() - inner.bottom()};
    }
    if (widget_->windowFlags().testFlag(Qt::FramelessWindowHint) || !onX11()) return {};
    const WId id = widget_->winId();
    if (!expectedMargins_ || expectedFor_ != id) {
      expectedMargins_ = expectedFrameExtents(*widget_).value_or(QMargins());
      expectedFor_ = id;
    }
    return *expectedMargins_;
  }

  // Puts the window's frame's top-left corner at `topLeft` (Qt's screen space). Qt
  // places a window by its frame where it knows the frame (a shown window, a frame the
  // platform draws itself); the frame a window manager announced for a window not shown
  // yet is ours alone, so the content goes inside it.
  void placeFrame(QPoint topLeft, const QMargins& margins) {
    if (!widget_->isVisible() && !margins.isNull()) {
      const QPoint content = topLeft + QPoint(margins.left(), margins.top());
      widget_->setGeometry(QRect(content, widget_->size()));
    } else {
      widget_->move(topLeft);
    }
  }

  // Moves a titled window down so that its frame's top edge is on the visible area of
  // the screen that holds that edge's middle (the primary screen when none does).
  void keepTopOnScreen() {
    if ((window_.styleMask() & kWindowStyleMaskTitled) == 0) return;
    const QMargins margins = frameMargins();
    const QRect outer = widget_->geometry().marginsAdded(margins);
    const QScreen* screen = QGuiApplication::screenAt(QPoint(outer.center().x(), outer.y()));
    if (screen == nullptr) {
      screen = QGuiApplication::screenAt(outer.center());
    }
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    if (outer.y() < area.y()) placeFrame(QPoint(outer.x(), area.y()), margins);
  }

  Window& window_;
  QPointer<QWidget> widget_;
  TopLevel* top_ = nullptr;  // the same widget, valid while widget_ is
  QSize freeMinimum_;
  bool fixed_ = false;
  bool showPending_ = false;
  bool keyPending_ = false;
  std::optional<QMargins> expectedMargins_;  // of the native window expectedFor_
  WId expectedFor_ = 0;
};

}  // namespace

void TopLevel::setEdged(bool edged) {
  if (edged == (edge_ != nullptr)) return;
  if (edged) {
    edge_ = new Edge(widget());
    shapeEdge();
    edge_->show();
  } else {
    delete edge_.data();
    widget().clearMask();
  }
}

void TopLevel::raiseEdge() {
  if (edge_) edge_->raise();
}

void TopLevel::shapeEdge() {
  if (!edge_) return;
  QWidget& top = widget();
  edge_->setGeometry(top.rect());
  edge_->raise();
  top.setMask(QRegion(outline(top.rect()).toFillPolygon().toPolygon()));
}

std::unique_ptr<WindowBackend> makeWindowBackend(Window& window) {
  return std::make_unique<QtWindowBackend>(window);
}

QWidget* windowWidgetOf(const Window& window) {
  auto* backend = dynamic_cast<QtWindowBackend*>(&window.backend());
  return backend != nullptr ? backend->widget() : nullptr;
}

void showForModal(const Window& window) {
  if (auto* backend = dynamic_cast<QtWindowBackend*>(&window.backend())) backend->showForModal();
}

void hideAfterModal(const Window& window) {
  if (auto* backend = dynamic_cast<QtWindowBackend*>(&window.backend())) backend->hideAfterModal();
}

}  // namespace qvd::platform::qt
