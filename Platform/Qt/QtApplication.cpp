// The application on Qt 6 widgets. Each view is shown by one widget of ours that
// hands presses, pointer entries and geometry changes to the view's handlers; stacks
// are box layouts, constraints that pin a view to its superview's edges are layout
// margins, windows are top-level widgets and alerts dialogs of ours. Screen space is
// converted from Qt's (y down, origin at the virtual desktop) in one place.
//
// Widgets are owned by their parent widgets as Qt wants; a view's backend holds its
// widget by QPointer and deletes it when the view goes first. Main thread only.
#include "Platform/Qt/QtApplication.h"

#include <unistd.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QDialog>
#include <QEnterEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/FileSystemView.h"
#include "Platform/UI/RunLoop.h"

namespace qvd::platform {

// Screen space.

namespace {

// The primary screen's rectangle in Qt's coordinates. Without a primary screen this is an empty
// rectangle (position and size all zero), so the conversions below only flip y around zero.
QRect primaryGeometry() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : QRect();
}

}  // namespace

// Turns a Qt rectangle (y down, top-left corner) into one measured upward from the primary
// screen's bottom-left corner, taking y from the rectangle's bottom edge. Example: primary screen
// at (0,0) sized 1920×1080, Qt rectangle at y=100 with height 200: y = 0 + 1080 − (100 + 200) =
// 780.
Rect fromQtRect(int x, int y, int width, int height) {
  const QRect primary = primaryGeometry();
  return makeRect(x - primary.x(), primary.y() + primary.height() - (y + height), width, height);
}

// Same flip for a single point. With the screen above, Qt y=100 becomes 1080 − 100 = 980; x only
// loses the primary screen's x offset.
Point fromQtPoint(double x, double y) {
  const QRect primary = primaryGeometry();
  return {x - primary.x(), primary.y() + primary.height() - y};
}

// Inverse of fromQtRect: from a bottom-left origin and a height, gives Qt's top-left corner.
// Example: origin y=780, height 200 gives 1080 − 780 − 200 = 100, the y that fromQtRect started
// from.
Point toQtTopLeft(const Point& origin, double height) {
  const QRect primary = primaryGeometry();
  return {origin.x + primary.x(), primary.y() + primary.height() - origin.y - height};
}

namespace {

// Whole-rectangle form of fromQtRect, used for window frames and screen areas.
Rect fromQt(const QRect& rect) {
  return fromQtRect(rect.x(), rect.y(), rect.width(), rect.height());
}

// Colour components are taken as fractions, which is what fromRgbF expects.
QColor toQColor(const Color& color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

// Passes the byte length explicitly, so the string is not measured up to a NUL and embedded NULs
// are kept.
QString toQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QVD_APPEARANCE set to exactly "dark" or "light" wins. Any other value falls through to the
// palette. Without a QGuiApplication (no application object, or only a core one) there is no
// palette to read, so the result is light. Otherwise the window colour's lightness (0–255)
// decides: below 128 means dark.
Appearance currentAppearance() {
  if (const char* forced = std::getenv("QVD_APPEARANCE")) {
    if (std::strcmp(forced, "dark") == 0) return Appearance::dark;
    if (std::strcmp(forced, "light") == 0) return Appearance::light;
  }
  if (QCoreApplication::instance() == nullptr ||
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return Appearance::light;
  }
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                              : Appearance::light;
}

// Created once and never deleted. It is only used for its standard palette.
QStyle& fusionStyle() {
  static QStyle* style = QStyleFactory::create("Fusion");  // lives as long as the process
  return *style;
}

// Light uses Fusion's standard palette as it is. Dark replaces the window, text, button, tooltip,
// highlight and bevel roles. Roles not set here keep Fusion's values.
QPalette paletteFor(Appearance appearance) {
  QPalette palette = fusionStyle().standardPalette();
  if (appearance == Appearance::light) return palette;
  const QColor window(0x2b, 0x2b, 0x2d);
  const QColor base(0x1e, 0x1e, 0x20);
  const QColor text(0xf2, 0xf2, 0xf2);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x4a, 0x4a, 0x4e));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x5a, 0x5a, 0x5e));
  palette.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x4c));
  palette.setColor(QPalette::Mid, QColor(0x3a, 0x3a, 0x3c));
  palette.setColor(QPalette::Dark, QColor(0x1c, 0x1c, 0x1e));
  palette.setColor(QPalette::Shadow, Qt::black);
  return palette;
}

// The widget whose cursor update is being handled; setCursor applies to it.
QPointer<QWidget> cursorTarget;

// Builds a mouse-down event in two coordinate forms. The screen location is flipped as in
// fromQtPoint. The window location is relative to the top-level widget, with y measured up from
// its bottom edge. Example: a top-level 300 high and a press 50 below its top gives y=250.
// `native` points at the Qt event, so it can be used only while that event is being handled.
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

// Follows the pointer with a window from a press until the button is released, where
// the window system cannot move the window itself.
class WindowDragger final : public QObject {
 public:
  // Records where the press was and where the window stood. The filter is installed on the whole
  // application, so moves are seen even after the pointer leaves the window. The object has no
  // parent and deletes itself on release.
  WindowDragger(QWidget& window, QPointF pressedAt)
      : window_(&window), pressedAt_(pressedAt), startedAt_(window.pos()) {
    qApp->installEventFilter(this);
  }

 protected:
  // Moves the window by the pointer's travel since the press. Example: pressed at (500,300) with
  // the window at (400,200); the pointer at (520,310) puts the window at (420,210). A left release
  // schedules deletion, and destroying the object takes it off the application's filters.
  // Returning false lets every event reach its own target as usual.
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
  // QPointer, so a window deleted mid-drag is skipped instead of moved.
  QPointer<QWidget> window_;
  QPointF pressedAt_;
  QPoint startedAt_;
};

// Needs the Qt event kept by makeEvent; an event without one starts nothing. The window system's
// own move is tried first. Only when it refuses, or there is no native window, does the manual
// dragger follow the pointer.
void startWindowDrag(QWidget& window, const Event& event) {
  const auto* mouse = static_cast<const QMouseEvent*>(event.native);
  if (mouse == nullptr) return;
  if (QWindow* handle = window.windowHandle(); handle != nullptr && handle->startSystemMove()) {
    return;
  }
  new WindowDragger(window, mouse->globalPosition());
}

// View widgets.

// Hands a widget's events to its view. `Base` is the Qt widget that shows the view.
template <class Base>
class ViewWidget : public Base {
 public:
  // The view is held by a raw pointer. The backend clears it through detach before giving up the
  // widget, and from then on every event goes to Qt's handling.
  explicit ViewWidget(View& view) : view_(&view) {}
  void detach() { view_ = nullptr; }
  View* view() const { return view_; }
  // Lets the view's default press handling reach Qt's own, for example a push button's press,
  // through QtViewBackend::baseMouseDown.
  void baseMousePress(QMouseEvent* event) { Base::mousePressEvent(event); }

 protected:
  // A left press goes to the view instead of Qt, and Qt sees it only if the view calls back
  // through baseMouseDown. Other buttons, and widgets whose view is gone, keep Qt's handling.
  void mousePressEvent(QMouseEvent* event) override {
    if (view_ == nullptr || event->button() != Qt::LeftButton) {
      Base::mousePressEvent(event);
      return;
    }
    view_->mouseDown(makeEvent(*this, *event, Event::Type::leftMouseDown));
  }

  // On entry, looks for the first tracking area that asks for cursor updates and whose rectangle
  // holds the entry point. That rectangle is the view's bounds for visible-rect areas, otherwise
  // the area's own; its right and top edges are excluded. While the owner handles the update,
  // cursorTarget names this widget so Application::setCursor reaches it. The previous target is
  // restored afterwards, so nested entries unwind correctly. Only one area is served.
  void enterEvent(QEnterEvent* event) override {
    Base::enterEvent(event);
    if (view_ == nullptr) return;
    for (const auto& area : view_->trackingAreas()) {
      if ((area->options() & kTrackingCursorUpdate) == 0) continue;
      const QPointF at = event->position();
      const Rect rect =
          (area->options() & kTrackingInVisibleRect) != 0 ? view_->bounds() : area->rect();
      const bool inside = at.x() >= rect.minX() && at.x() < rect.maxX() && at.y() >= rect.minY() &&
                          at.y() < rect.maxY();
      if (!inside) continue;
      Event update;
      update.type = Event::Type::cursorUpdate;
      const QPointF global = event->globalPosition();
      update.screenLocation = fromQtPoint(global.x(), global.y());
      const QPointer<QWidget> previous = cursorTarget;
      cursorTarget = this;
      area->owner()->cursorUpdate(update);
      cursorTarget = previous;
      break;
    }
  }

  // Geometry has changed, so the view recomputes its tracking areas after Qt has applied the new
  // size.
  void resizeEvent(QResizeEvent* event) override {
    Base::resizeEvent(event);
    if (view_ != nullptr) view_->updateTrackingAreas();
  }

  // A move changes where the areas sit as well.
  void moveEvent(QMoveEvent* event) override {
    Base::moveEvent(event);
    if (view_ != nullptr) view_->updateTrackingAreas();
  }

 private:
  // Null once detached.
  View* view_;
};

using PlainWidget = ViewWidget<QWidget>;
using StackWidget = ViewWidget<QWidget>;

// A label. One that wraps asks for the width of its text on one line, so that a layout
// gives it all the width there is and it wraps only at that width; its height follows
// its width.
class LabelWidget final : public ViewWidget<QLabel> {
 public:
  using ViewWidget<QLabel>::ViewWidget;

  // A label that does not wrap keeps QLabel's hint. A wrapping one lays its HTML out unwrapped in
  // a margin-free document. The width is the rounded-up ideal width plus the contents margins and
  // twice the label margin, and the height is what QLabel needs at that width. Example: ideal
  // 123.4, contents margins 0, margin 2 gives width 124 + 4 = 128.
  QSize sizeHint() const override {
    if (!wordWrap()) return ViewWidget<QLabel>::sizeHint();
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    document.setHtml(text());
    const QMargins margins = contentsMargins();
    const int width = static_cast<int>(std::ceil(document.idealWidth())) + margins.left() +
                      margins.right() + 2 * margin();
    return {width, heightForWidth(width)};
  }
};

// The click goes to the view's performClick through view(), so a detached button does nothing.
class ButtonWidget final : public ViewWidget<QPushButton> {
 public:
  explicit ButtonWidget(Button& button) : ViewWidget<QPushButton>(button) {
    QObject::connect(this, &QPushButton::clicked, [this] {
      if (auto* owner = static_cast<Button*>(view())) owner->performClick();
    });
  }
};

// Draws its view's picture, scaled as the view says, and plays an animated one. Its
// size hint is the picture's size, or the view's frame without a picture.
class ImageWidget final : public ViewWidget<QWidget> {
 public:
  // A fixed policy keeps layouts at the size hint, which is the picture's size.
  explicit ImageWidget(ImageView& view) : ViewWidget<QWidget>(view) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  // Reloads only when the host path changes, so repeated syncs neither reread the file nor restart
  // an animation. An animated image plays through a QMovie, whose frame changes repaint the
  // widget. A still image goes through one pixmap, and an absent image clears both. The size is
  // the image's size rounded (99.5 becomes 100), or an invalid size without an image.
  // updateGeometry tells the layouts that the hint changed.
  void display(const std::optional<Image>& image, ImageScaling scaling) {
    scaling_ = scaling;
    const std::string path = image ? image->hostPath() : std::string();
    if (path != path_) {
      path_ = path;
      movie_.reset();
      pixmap_ = QPixmap();
      if (image && image->isAnimated()) {
        movie_ = std::make_unique<QMovie>(toQString(path));
        QObject::connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
        movie_->start();
      } else if (image) {
        pixmap_.load(toQString(path));
      }
    }
    size_ = image ? QSize(static_cast<int>(std::lround(image->size().width)),
                          static_cast<int>(std::lround(image->size().height)))
                  : QSize();
    updateGeometry();
    update();
  }

  // The picture's size when known, otherwise the current size. The minimum hint equals it, so
  // layouts do not squeeze the picture.
  QSize sizeHint() const override { return size_.isValid() ? size_ : size(); }
  QSize minimumSizeHint() const override { return sizeHint(); }
  // True only while a movie exists and is running. A still picture reports false, and the frame
  // count below is zero for it.
  bool isPlaying() const { return movie_ && movie_->state() == QMovie::Running; }
  int movieFrameCount() const { return movie_ ? movie_->frameCount() : 0; }

 protected:
  // Draws the movie's current frame, or the pixmap; with neither, nothing is drawn. The picture is
  // centred, and one larger than the widget gets a negative origin and is clipped. Example: a
  // 200×100 picture in a 100×100 widget with proportionallyDown is drawn 100×50 at (0,25).
  void paintEvent(QPaintEvent* /*event*/) override {
    const QPixmap picture = movie_ ? movie_->currentPixmap() : pixmap_;
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF source = picture.size();
    QSizeF drawn = source;
    const QSizeF area = size();
    switch (scaling_) {
      case ImageScaling::axesIndependently:
        drawn = area;
        break;
      case ImageScaling::proportionallyUpOrDown:
        drawn = source.scaled(area, Qt::KeepAspectRatio);
        break;
      case ImageScaling::proportionallyDown:
        if (source.width() > area.width() || source.height() > area.height()) {
          drawn = source.scaled(area, Qt::KeepAspectRatio);
        }
        break;
      case ImageScaling::none:
        break;
    }
    const QPointF origin((area.width() - drawn.width()) / 2, (area.height() - drawn.height()) / 2);
    painter.drawPixmap(QRectF(origin, drawn), picture, QRectF(QPointF(0, 0), source));
  }

 private:
  // Host path of what is loaded. Comparing against it is what lets display skip a reload.
  std::string path_;
  // Owned here. Resetting it stops and frees the previous animation.
  std::unique_ptr<QMovie> movie_;
  QPixmap pixmap_;
  // Invalid when there is no image, which makes sizeHint fall back to the widget's size.
  QSize size_;
  ImageScaling scaling_ = ImageScaling::proportionallyDown;
};

// Builds one span per run, using the run's font and colour or else the field's, with the colour
// resolved for the appearance. The colour comes first as the first seven characters of its hex
// form. When alpha is below 1, an rgba declaration follows, and because it comes later it takes
// effect. Example: (1, 0.5, 0, 0.5) becomes rgba(255,128,0,0.5). Run ranges cut the UTF-8 bytes;
// the piece is HTML-escaped and its newlines become <br>. A run starting past the string's end
// makes substr throw std::out_of_range.
QString htmlOf(const TextField& field, Appearance appearance) {
  const std::string& text = field.attributedStringValue().string();
  QString html;
  for (const auto& run : field.attributedStringValue().runs()) {
    const Font font = run.attributes.font.value_or(field.font());
    const Color color =
        run.attributes.foregroundColor.value_or(field.textColor()).resolved(appearance);
    // pre-wrap: blanks are text too (rich text would fold runs of them into one).
    QString style = QStringLiteral("white-space:pre-wrap;font-size:%1px;font-weight:%2;color:%3;")
                        .arg(font.pointSize)
                        .arg(font.bold ? 700 : 400)
                        .arg(QString::fromStdString(color.hex()).left(7));
    if (color.alpha < 1) {
      style += QStringLiteral("color:rgba(%1,%2,%3,%4);")
                   .arg(std::lround(color.red * 255))
                   .arg(std::lround(color.green * 255))
                   .arg(std::lround(color.blue * 255))
                   .arg(color.alpha);
    }
    if (run.attributes.underlineStyle.value_or(kUnderlineStyleNone) != kUnderlineStyleNone) {
      style += QStringLiteral("text-decoration:underline;");
    }
    QString part = toQString(text.substr(run.range.location, run.range.length)).toHtmlEscaped();
    part.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, part);
  }
  return html;
}

// Natural alignment is shown as left, the same as left.
Qt::Alignment qtAlignment(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::right:
      return Qt::AlignRight;
    case TextAlignment::center:
      return Qt::AlignHCenter;
    case TextAlignment::justified:
      return Qt::AlignJustify;
    case TextAlignment::left:
    case TextAlignment::natural:
      break;
  }
  return Qt::AlignLeft;
}

// Where an arranged view sits across its stack.
Qt::Alignment crossAlignment(const StackView& stack, const View& child) {
  const View::Pins pins = stack.pinsOf(child);
  // A vertical stack: a child pinned to both side edges gets no alignment, so the box layout
  // stretches it across. Otherwise left or leading maps to left, right or trailing to right, and
  // anything else is centred.
  if (stack.orientation() == UserInterfaceLayoutOrientation::vertical) {
    if (pins.leading && pins.trailing) return {};  // spans the stack's width
    switch (stack.alignment()) {
      case LayoutAttribute::left:
      case LayoutAttribute::leading:
        return Qt::AlignLeft;
      case LayoutAttribute::right:
      case LayoutAttribute::trailing:
        return Qt::AlignRight;
      default:
        return Qt::AlignHCenter;
    }
  }
  // A horizontal stack: pins to both top and bottom stretch the child to the full height.
  // Otherwise the child is aligned to the top, the bottom or the middle.
  if (pins.top && pins.bottom) return {};
  switch (stack.alignment()) {
    case LayoutAttribute::top:
      return Qt::AlignTop;
    case LayoutAttribute::bottom:
      return Qt::AlignBottom;
    default:
      return Qt::AlignVCenter;
  }
}

// One Qt widget per view, chosen by kind. Text fields are rich-text labels that do not open links
// themselves, and stacks and plain views share the plain widget. Widgets start without a parent;
// adopt, arrangeStack or the window parents them later.
class QtViewBackend final : public ViewBackend {
 public:
  explicit QtViewBackend(View& view) : view_(view) {
    switch (view.kind()) {
      case View::Kind::textField: {
        auto* label = new LabelWidget(view);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(false);
        widget_ = label;
        break;
      }
      case View::Kind::button:
        widget_ = new ButtonWidget(static_cast<Button&>(view));
        break;
      case View::Kind::imageView:
        widget_ = new ImageWidget(static_cast<ImageView&>(view));
        break;
      case View::Kind::stackView:
      case View::Kind::plain:
        widget_ = new PlainWidget(view);
        break;
    }
  }

  // The widget may already be gone with its parent, which the QPointer shows as null. Otherwise it
  // is detached so late events do not reach the view, then hidden and unparented so it leaves its
  // parent's layout. Deletion waits for the event loop, so a backend dropped inside one of the
  // widget's own handlers does not delete the widget while that handler runs.
  ~QtViewBackend() override {
    if (!widget_) return;
    detach(widget_);
    widget_->hide();
    widget_->setParent(nullptr);
    widget_->deleteLater();
  }

  QWidget* widget() const { return widget_; }

  // The widget's geometry in its parent, as Qt keeps it and without flipping. With no widget, the
  // last frame given is returned.
  Rect frame() override {
    if (!widget_) return frame_;
    const QRect geometry = widget_->geometry();
    return makeRect(geometry.x(), geometry.y(), geometry.width(), geometry.height());
  }

  // Kept so that frame() still has an answer after the widget is gone. Each component is rounded,
  // so 10.5 becomes 11.
  void setFrame(const Rect& frame) override {
    frame_ = frame;
    if (!widget_) return;
    widget_->setGeometry(static_cast<int>(std::lround(frame.origin.x)),
                         static_cast<int>(std::lround(frame.origin.y)),
                         static_cast<int>(std::lround(frame.size.width)),
                         static_cast<int>(std::lround(frame.size.height)));
  }

  // An image view reports the image's size rather than the widget's. Other views first activate
  // their layout, so the hint reflects the current children. Qt's negative hints (invalid sizes)
  // are clamped to zero.
  Size fittingSize() override {
    if (!widget_) return {};
    if (view_.kind() == View::Kind::imageView) {
      const auto& image = static_cast<ImageView&>(view_).image();
      return image ? image->size() : Size{};
    }
    if (auto* layout = widget_->layout()) layout->activate();
    const QSize hint = widget_->sizeHint();
    return {static_cast<double>(std::max(0, hint.width())),
            static_cast<double>(std::max(0, hint.height()))};
  }

  // Reads the appearance on every sync, so label colours follow it. Visibility is set only when
  // there is a parent, because showing a parentless widget makes it a window of its own. A layer
  // colour fills the Window role with automatic background; without one, the parent shows through.
  // A button is the default one only when its key equivalent is a carriage return, and
  // auto-default is off so focus does not move the default.
  void sync() override {
    if (!widget_) return;
    const Appearance appearance = currentAppearance();
    if (widget_->parentWidget() != nullptr) widget_->setVisible(!view_.isHidden());
    if (view_.wantsLayer() && view_.layerBackgroundColor()) {
      QPalette palette = widget_->palette();
      palette.setColor(QPalette::Window, toQColor(*view_.layerBackgroundColor()));
      widget_->setPalette(palette);
      widget_->setAutoFillBackground(true);
    } else {
      widget_->setAutoFillBackground(false);
    }
    switch (view_.kind()) {
      case View::Kind::textField:
        syncLabel(static_cast<TextField&>(view_), appearance);
        break;
      case View::Kind::button: {
        auto& button = static_cast<Button&>(view_);
        auto* push = static_cast<QPushButton*>(widget_.data());
        push->setText(toQString(button.title()));
        push->setDefault(button.keyEquivalent() == "\r");
        push->setAutoDefault(false);
        break;
      }
      case View::Kind::imageView: {
        auto& imageView = static_cast<ImageView&>(view_);
        static_cast<ImageWidget*>(widget_.data())
            ->display(imageView.image(), imageView.imageScaling());
        break;
      }
      case View::Kind::stackView:
        arrangeStack();
        break;
      case View::Kind::plain:
        break;
    }
  }

  // A stack rebuilds its layout from its arranged subviews. Other views adopt every subview, and
  // if any subview has a pin on any edge, arrangePinned places them. A pin of 0 counts, because
  // the test is whether the pin is present. Views with no pins keep the frames set on them.
  void subviewsChanged() override {
    if (!widget_) return;
    if (view_.kind() == View::Kind::stackView) {
      arrangeStack();
      return;
    }
    bool pinned = false;
    for (const auto& subview : view_.subviews()) {
      adopt(*subview);
      const View::Pins pins = view_.pinsOf(*subview);
      pinned = pinned || pins.leading || pins.trailing || pins.top || pins.bottom;
    }
    if (pinned) arrangePinned();
  }

  // Runs Qt's own press handling for a press the view received through mouseDown. It needs the
  // QMouseEvent kept by makeEvent for that same press; without one it does nothing. The cast
  // follows the class chosen in the constructor for each kind. const_cast is needed because Qt's
  // handlers take a non-const event.
  void baseMouseDown(const Event& event) override {
    auto* mouse = const_cast<QMouseEvent*>(static_cast<const QMouseEvent*>(event.native));
    if (!widget_ || mouse == nullptr) return;
    switch (view_.kind()) {
      case View::Kind::textField:
        static_cast<LabelWidget*>(widget_.data())->baseMousePress(mouse);
        break;
      case View::Kind::button:
        static_cast<ButtonWidget*>(widget_.data())->baseMousePress(mouse);
        break;
      case View::Kind::imageView:
        static_cast<ImageWidget*>(widget_.data())->baseMousePress(mouse);
        break;
      case View::Kind::stackView:
      case View::Kind::plain:
        static_cast<PlainWidget*>(widget_.data())->baseMousePress(mouse);
        break;
    }
  }

  // Drops the widget's own cursor, so it shows its parent's again.
  void baseCursorUpdate(const Event& /*event*/) override {
    if (widget_) widget_->unsetCursor();
  }

 private:
  // The backend only holds a QWidget*, so every view-widget class is tried. An image widget also
  // matches the plain cast; detaching twice has the same effect as once.
  static void detach(QWidget* widget) {
    if (auto* label = dynamic_cast<LabelWidget*>(widget)) label->detach();
    if (auto* plain = dynamic_cast<PlainWidget*>(widget)) plain->detach();
    if (auto* button = dynamic_cast<ButtonWidget*>(widget)) button->detach();
    if (auto* image = dynamic_cast<ImageWidget*>(widget)) image->detach();
  }

  // Makes a subview's widget a child of ours, shown unless the subview is hidden.
  void adopt(View& subview) {
    // static_cast assumes that every view's backend was made by makeViewBackend here.
    QWidget* child = static_cast<QtViewBackend&>(subview.backend()).widget();
    if (child == nullptr) return;
    // setParent hides a widget, so visibility is set again right after, and reparenting is skipped
    // when nothing changes.
    if (child->parentWidget() != widget_) child->setParent(widget_);
    child->setVisible(!subview.isHidden());
  }

  // The text is rebuilt as HTML on every sync. A wrapping label gets a Preferred policy with
  // height-for-width, so a layout can give it width and then ask for its height. One that does not
  // wrap stays fixed at its hint. All labels are centred vertically.
  void syncLabel(TextField& field, Appearance appearance) {
    auto* label = static_cast<QLabel*>(widget_.data());
    label->setText(htmlOf(field, appearance));
    label->setWordWrap(field.wraps());
    label->setAlignment(qtAlignment(field.alignment()) | Qt::AlignVCenter);
    label->setTextInteractionFlags(field.isSelectable() ? Qt::TextSelectableByMouse
                                                        : Qt::NoTextInteraction);
    QSizePolicy policy(field.wraps() ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                       field.wraps() ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                       QSizePolicy::Label);
    policy.setHeightForWidth(field.wraps());
    label->setSizePolicy(policy);
  }

  // Deleting a layout item frees only the item, or a spacer. Widgets stay children of this widget,
  // ready to be added again.
  void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
  }

  // A widget holds at most one layout, so an existing one is emptied and reused; the cast expects
  // the box layout made here or by arrangePinned. Spacing and insets are rounded to whole pixels.
  // Arranged subviews are added in order with stretch 0 and their cross alignment. Subviews that
  // are not arranged are not adopted here.
  void arrangeStack() {
    auto& stack = static_cast<StackView&>(view_);
    const bool vertical = stack.orientation() == UserInterfaceLayoutOrientation::vertical;
    auto* layout = static_cast<QBoxLayout*>(widget_->layout());
    if (layout == nullptr) {
      layout = new QBoxLayout(QBoxLayout::LeftToRight, widget_);
    } else {
      clearLayout(layout);
    }
    layout->setDirection(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    layout->setSpacing(static_cast<int>(std::lround(stack.spacing())));
    const EdgeInsets insets = stack.edgeInsets();
    layout->setContentsMargins(
        static_cast<int>(std::lround(insets.left)), static_cast<int>(std::lround(insets.top)),
        static_cast<int>(std::lround(insets.right)), static_cast<int>(std::lround(insets.bottom)));
    layout->setSizeConstraint(QLayout::SetDefaultConstraint);
    for (const auto& child : stack.arrangedSubviews()) {
      adopt(*child);
      QWidget* childWidget = static_cast<QtViewBackend&>(child->backend()).widget();
      if (childWidget != nullptr) layout->addWidget(childWidget, 0, crossAlignment(stack, *child));
    }
    // In gravity areas the views keep together at the leading (top) edge, exactly
    // `spacing` apart; room to spare stays at the end rather than between them.
    if (stack.distribution() == StackViewDistribution::gravityAreas) layout->addStretch(1);
  }

  // A single layout holds the pinned subviews at their margins.
  void arrangePinned() {
    // The margins are set again for every pinned subview on one shared layout, so the last pinned
    // subview's pins hold for all. Example: left pins of 10 and then 20 leave every pinned child
    // 20 from the left. Missing pins count as 0, and subviews without pins are left out.
    auto* layout = static_cast<QBoxLayout*>(widget_->layout());
    if (layout == nullptr) {
      layout = new QVBoxLayout(widget_);
    } else {
      clearLayout(layout);
    }
    layout->setSpacing(0);
    for (const auto& subview : view_.subviews()) {
      const View::Pins pins = view_.pinsOf(*subview);
      if (!(pins.leading || pins.trailing || pins.top || pins.bottom)) continue;
      layout->setContentsMargins(static_cast<int>(std::lround(pins.leading.value_or(0))),
                                 static_cast<int>(std::lround(pins.top.value_or(0))),
                                 static_cast<int>(std::lround(pins.trailing.value_or(0))),
                                 static_cast<int>(std::lround(pins.bottom.value_or(0))));
      QWidget* child = static_cast<QtViewBackend&>(subview->backend()).widget();
      if (child != nullptr) layout->addWidget(child);
    }
  }

  View& view_;
  // Becomes null when Qt deletes the widget with its parent; every method checks it first.
  QPointer<QWidget> widget_;
  // Last frame passed to setFrame.
  Rect frame_;
};

// A null view gives null. Unlike qtWidget, this assumes the backend is a Qt one.
QWidget* widgetOf(View* view) {
  return view != nullptr ? static_cast<QtViewBackend&>(view->backend()).widget() : nullptr;
}

// Windows.

// The top-level widget of a window: its content view fills it. A press that reaches
// it (nothing above took it) drags a window that is movable by its background.
template <class Base>
class TopLevel : public Base {
 public:
  // Zero margins and spacing, so the content view fills the window.
  explicit TopLevel(Window& window) : window_(&window) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }
  // Stops presses from reaching a window that is going away.
  void detach() { window_ = nullptr; }
  QVBoxLayout* contentLayout() const { return layout_; }

 protected:
  // Only presses that no child accepted arrive here. A left press on a window movable by its
  // background is handed to the window's performWindowDrag, and everything else gets Qt's
  // handling.
  void mousePressEvent(QMouseEvent* event) override {
    if (window_ != nullptr && event->button() == Qt::LeftButton &&
        window_->isMovableByWindowBackground()) {
      window_->performWindowDrag(makeEvent(*this, *event, Event::Type::leftMouseDown));
      return;
    }
    Base::mousePressEvent(event);
  }

  // Null after detach.
  Window* window_;
  QVBoxLayout* layout_;
};

class WindowWidget final : public TopLevel<QWidget> {
 public:
  using TopLevel<QWidget>::TopLevel;
};

// An alert's dialog: Escape and the window's close do not end it; only its buttons do.
class AlertDialog final : public TopLevel<QDialog> {
 public:
  // Application-modal, so other windows get no input while the alert is up.
  explicit AlertDialog(Window& window) : TopLevel<QDialog>(window) {
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
  }
  // QDialog ends on Escape by calling reject; an empty reject keeps the alert open.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

class QtWindowBackend final : public WindowBackend {
 public:
  // The initial content size becomes the widget's size. The bottom-left origin is turned into a Qt
  // top-left corner. Example: on a 1920×1080 primary screen, origin (100,200) with height 300
  // gives (100,580). sync then applies the window flags.
  explicit QtWindowBackend(Window& window) : window_(window) {
    if (window.kind() == Window::Kind::alert) {
      widget_ = new AlertDialog(window);
    } else {
      widget_ = new WindowWidget(window);
    }
    const Size size = window.initialContentRect().size;
    widget_->resize(static_cast<int>(std::lround(size.width)),
                    static_cast<int>(std::lround(size.height)));
    const Point topLeft = toQtTopLeft(window.initialContentRect().origin, size.height);
    widget_->move(static_cast<int>(std::lround(topLeft.x)),
                  static_cast<int>(std::lround(topLeft.y)));
    sync();
  }

  // Detaches first, so presses arriving during teardown do nothing. The content widget is
  // unparented before the delete, because Qt deletes a widget's children with it. The top-level
  // itself is deleted at once, not later.
  ~QtWindowBackend() override {
    if (!widget_) return;
    if (auto* top = dynamic_cast<WindowWidget*>(widget_.data())) top->detach();
    if (auto* dialog = dynamic_cast<AlertDialog*>(widget_.data())) dialog->detach();
    // The content view's widget stays with its view.
    if (View* content = window_.contentView()) {
      if (QWidget* child = widgetOf(content)) {
        child->hide();
        child->setParent(nullptr);
      }
    }
    widget_->hide();
    delete widget_.data();
  }

  QWidget* widget() const { return widget_; }

  // settle runs first, so the size reflects the content. A visible window reports its frame
  // including decorations; a hidden one has no decorations yet, so its client geometry is used.
  // The result is flipped to bottom-up.
  Rect frame() override {
    if (!widget_) return {};
    settle();
    const QRect geometry = widget_->isVisible() ? widget_->frameGeometry() : widget_->geometry();
    return fromQt(geometry);
  }

  // The origin is the frame's bottom-left corner, so the current frame height is needed to find
  // Qt's top. Moving a top-level positions its frame, which matches frameGeometry above.
  void setFrameOrigin(const Point& origin) override {
    if (!widget_) return;
    const Rect current = frame();
    const Point topLeft = toQtTopLeft(origin, current.height());
    widget_->move(static_cast<int>(std::lround(topLeft.x)),
                  static_cast<int>(std::lround(topLeft.y)));
  }

  // Uses the window's screen when it is visible, else the primary screen; without any screen it
  // does nothing. Example: available area (0,0) 1920×1040 and a frame of 800×400 give x = 560 and
  // y = 640/3 ≈ 213. A window taller than the area is put at its top, but a wider one is still
  // centred and overlaps both sides.
  void center() override {
    if (!widget_) return;
    const Rect current = frame();
    const QScreen* screen = widget_->isVisible() ? widget_->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // Centred across, a third of the free height above and two thirds below.
    const QRect area = screen->availableGeometry();
    const double x = area.x() + (area.width() - current.width()) / 2.0;
    const double y = area.y() + std::max(0.0, (area.height() - current.height()) / 3.0);
    widget_->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  }

  // Decorations are measured from the widget and taken off the given frame. In the flipped
  // coordinates, the bottom offset is outer.bottom − inner.bottom. Example: outer x 100 and width
  // 820, inner x 110 and width 800, bottoms 700 and 690, heights 640 and 600 give x+10, y+10,
  // width−20 and height−40. A hidden window has no decorations to measure, so the frame is
  // returned unchanged.
  Rect contentRectForFrameRect(const Rect& frame) override {
    if (!widget_ || !widget_->isVisible()) return frame;
    const QRect outer = widget_->frameGeometry();
    const QRect inner = widget_->geometry();
    return makeRect(frame.minX() + (inner.x() - outer.x()),
                    frame.minY() + (outer.bottom() - inner.bottom()),
                    frame.width() - (outer.width() - inner.width()),
                    frame.height() - (outer.height() - inner.height()));
  }

  // Settles first, so the first show already has the content's size. Only a hidden window is
  // shown, each call raises it, and it is activated only when it should become key.
  void orderFront(bool makeKey) override {
    if (!widget_) return;
    settle();
    if (!widget_->isVisible()) widget_->show();
    widget_->raise();
    if (makeKey) widget_->activateWindow();
  }

  bool isVisible() override { return widget_ && widget_->isVisible(); }
  // Key means Qt's active window.
  bool isKey() override { return widget_ && widget_->isActiveWindow(); }

  // An alert is a dialog with a title bar and no buttons. Other windows are tool windows when they
  // are floating panels, else normal windows. They lose their frame when untitled, or when the
  // content is full-size and the title is hidden over a transparent title bar. Otherwise they show
  // a close and a minimise button as their style mask allows. Levels at or above floating stay on
  // top. Setting flags hides a widget, so flags are set only when they change, and a visible
  // window is shown again.
  void sync() override {
    if (!widget_) return;
    Qt::WindowFlags flags;
    if (window_.kind() == Window::Kind::alert) {
      flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    } else {
      const auto* panel = dynamic_cast<const Panel*>(&window_);
      const bool floating = panel != nullptr && panel->isFloatingPanel();
      flags = floating ? Qt::Tool : Qt::Window;
      const unsigned mask = window_.styleMask();
      const bool titleless = (mask & kWindowStyleMaskTitled) == 0 ||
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
      if (visible) widget_->show();
    }
  }

  // The old content widget is hidden and unparented, so it is not deleted with the window and
  // stays with its view. Only the layout items are freed. The new content is parented here and
  // shown unless its view is hidden.
  void contentViewChanged() override {
    if (!widget_) return;
    auto* layout = contentLayout();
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
  }

  // The dragged widget is the whole top-level; see startWindowDrag for which mover is used.
  void performDrag(const Event& event) override {
    if (widget_) startWindowDrag(*widget_, event);
  }

  // Places the alert's parts on a grid in the content widget. The icon is fixed at 64×64 in column
  // 0, across rows 0–2. Message, informative text and accessory go in column 1, rows 0 upward,
  // with texts 260–300 wide. The buttons go after them, right-aligned across both columns. Missing
  // parts give null widgets and are skipped by place.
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
    // The row count decides where the buttons go. Without an accessory, row ends at 2, so row 2
    // becomes an 8-pixel gap and the buttons sit in row 3. With an accessory, row ends at 3, and
    // the minimum height lands on the buttons' own row.
    place(parts.message, row++, 1, 1, 1, Qt::AlignLeft);
    place(parts.informative, row++, 1, 1, 1, Qt::AlignLeft);
    if (parts.accessory != nullptr) {
      if (QWidget* accessory = widgetOf(parts.accessory)) {
        // The accessory keeps the size of its view's frame, rounded.
        const Size size = parts.accessory->frame().size;
        accessory->setFixedSize(static_cast<int>(std::lround(size.width)),
                                static_cast<int>(std::lround(size.height)));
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
    // The grid takes ownership of the button layout. Row 3 at the least keeps the buttons below
    // the icon's three rows.
    grid->addLayout(buttons, std::max(row, 3), 0, 1, 2);
    grid->setRowMinimumHeight(row, 8);
    // Settles, then fits the dialog to what the grid needs.
    settle();
    widget_->adjustSize();
  }

 private:
  // Anything that is not a WindowWidget is taken as an AlertDialog, which matches the
  // constructor's two choices.
  QVBoxLayout* contentLayout() const {
    if (auto* top = dynamic_cast<WindowWidget*>(widget_.data())) return top->contentLayout();
    return static_cast<AlertDialog*>(widget_.data())->contentLayout();
  }

  // Lets the layouts give the window the size its content needs, heights that follow
  // widths (wrapping text) included.
  void settle() {
    // The top-level's content layout. Activating it brings its hints up to date before they are
    // read.
    auto* layout = widget_->layout();
    if (layout == nullptr) return;
    layout->activate();
    if (!layout->hasHeightForWidth()) return;
    // Asks the layout how tall it must be at the current width. Example: wrapped text that needs
    // 420 in a window 300 high makes both the minimum height and the height 420. This only ever
    // raises them, never lowers them.
    const int height = layout->totalHeightForWidth(widget_->width());
    if (height > widget_->minimumHeight()) widget_->setMinimumHeight(height);
    if (height > widget_->height()) widget_->resize(widget_->width(), height);
  }

  Window& window_;
  QPointer<QWidget> widget_;
};

// The application.

class QtApplicationImpl final : public Application, public QObject {
 public:
  // Creates the QApplication only if none exists yet. argc and argv are static because
  // QApplication keeps referring to them for its whole life. The palette is replaced only when
  // QVD_APPEARANCE is set; otherwise the system palette stays. The appearance is read again after
  // that, so the stored value matches the palette in use. The filter on the application object is
  // what sees palette changes.
  QtApplicationImpl() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "qvdinstall";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives as long as the process
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));  // the application owns it
    appearance_ = currentAppearance();
    if (std::getenv("QVD_APPEARANCE") != nullptr) QApplication::setPalette(paletteFor(appearance_));
    appearance_ = currentAppearance();
    qApp->installEventFilter(this);
  }

  // Posting delays the launch notification until the event loop is running. exec returns Qt's exit
  // code.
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

  // Flushes every C stream and then exits with status 0. No static destructors or atexit handlers
  // run, so the objects kept for the process's life are never torn down.
  [[noreturn]] void terminate() override {
    std::fflush(nullptr);
    _exit(0);
  }

  Appearance effectiveAppearance() override { return currentAppearance(); }

  // Modal for the main run loop while the scope lives. A window without a Qt widget returns 0 at
  // once. A hidden window is shown, raised and activated. Each call runs its own nested loop and
  // restores the outer one afterwards, so stopModalWithCode ends only the innermost session. The
  // code starts at 0 and the window is hidden when the loop ends.
  long runModalForWindow(Window& window) override {
    RunLoop::ModalScope modal(RunLoop::main());
    QWidget* widget = qtWindowWidget(window);
    if (widget == nullptr) return 0;
    if (!widget->isVisible()) {
      widget->show();
      widget->raise();
      widget->activateWindow();
    }
    QEventLoop loop;
    QEventLoop* outer = std::exchange(modalLoop_, &loop);
    modalCode_ = 0;
    loop.exec(QEventLoop::DialogExec);
    modalLoop_ = outer;
    widget->hide();
    return modalCode_;
  }

  // Outside a modal session the code is only stored, and the next runModalForWindow resets it to
  // 0.
  void stopModalWithCode(long code) override {
    modalCode_ = code;
    if (modalLoop_ != nullptr) modalLoop_->quit();
  }

  // Each screen's whole area and usable area, flipped to be measured up from the primary screen's
  // bottom-left.
  std::vector<Screen> screens() override {
    std::vector<Screen> result;
    for (const QScreen* screen : QGuiApplication::screens()) {
      result.push_back({fromQt(screen->geometry()), fromQt(screen->availableGeometry())});
    }
    return result;
  }

  Point mouseLocation() override {
    const QPoint at = QCursor::pos();
    return fromQtPoint(at.x(), at.y());
  }

  // Has an effect only while a view's cursor update is being dispatched from enterEvent; at other
  // times cursorTarget is unset and the call is ignored. Every kind except the pointing hand is
  // shown as the arrow.
  void setCursor(CursorKind cursor) override {
    if (!cursorTarget) return;
    cursorTarget->setCursor(cursor == CursorKind::pointingHand ? Qt::PointingHandCursor
                                                               : Qt::ArrowCursor);
  }

  std::unique_ptr<ViewBackend> makeViewBackend(View& view) override {
    return std::make_unique<QtViewBackend>(view);
  }

  std::unique_ptr<WindowBackend> makeWindowBackend(Window& window) override {
    return std::make_unique<QtWindowBackend>(window);
  }

 protected:
  // Tells the views only when the appearance really changes, not on every palette change. The
  // event still goes on to Qt.
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange) {
      const Appearance now = currentAppearance();
      if (now != appearance_) {
        appearance_ = now;
        broadcastAppearanceChange();
      }
    }
    return false;
  }

 private:
  // Last appearance seen, compared against on palette changes.
  Appearance appearance_ = Appearance::light;
  // The innermost modal loop, null outside modal sessions.
  QEventLoop* modalLoop_ = nullptr;
  long modalCode_ = 0;
};

}  // namespace

// Built at the first call and never deleted.
Application& qtApplication() {
  static auto* instance = new QtApplicationImpl;  // lives as long as the process
  return *instance;
}

// dynamic_cast, so a view whose backend is not a Qt one gives null.
QWidget* qtWidget(const View& view) {
  auto* backend = dynamic_cast<QtViewBackend*>(&view.backend());
  return backend != nullptr ? backend->widget() : nullptr;
}

QWidget* qtWindowWidget(const Window& window) {
  auto* backend = dynamic_cast<QtWindowBackend*>(&window.backend());
  return backend != nullptr ? backend->widget() : nullptr;
}

// The variable is overwritten, so currentAppearance reports this appearance from now on. The new
// palette reaches the application's event filter, which tells the views if the appearance differs
// from before.
void qtSetAppearance(Appearance appearance) {
  setenv("QVD_APPEARANCE", appearance == Appearance::dark ? "dark" : "light", 1);
  QApplication::setPalette(paletteFor(appearance));
}

// The path is resolved inside the root, and a resolution error or an unreadable format gives no
// image. The size comes from the file's header when it has one; otherwise the first frame is
// decoded to learn it. The reader can report 0 or a negative frame count, so at least 1 is kept.
// The size in points equals the size in pixels.
std::optional<Image> Image::fromFile(const std::string& path) {
  Image image;
  image.path_ = path;
  const HostPath host = resolveInRoot(path);
  if (host.error != 0) return std::nullopt;
  image.hostPath_ = host.path;
  QImageReader reader(toQString(image.hostPath_));
  if (!reader.canRead()) return std::nullopt;
  QSize size = reader.size();
  const int frames = reader.imageCount();
  if (!size.isValid()) {
    const QImage first = reader.read();
    if (first.isNull()) return std::nullopt;
    size = first.size();
  }
  image.pixelSize_ = {static_cast<double>(size.width()), static_cast<double>(size.height())};
  image.size_ = image.pixelSize_;
  image.frameCount_ = std::max(1, frames);
  return image;
}

}  // namespace qvd::platform
