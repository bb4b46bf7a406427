// Views on Qt widgets. Each view is shown by one widget of ours, a Qt widget and a
// ViewWidget in one, that hands presses, pointer entries and geometry changes to the
// view's handlers. Stacks are box layouts; constraints that pin a view to its
// superview's edges are layout margins; attributed text is rich text we build with
// every part escaped.
//
// Widgets are owned by their parent widgets as Qt wants; a view's backend holds its
// widget by QPointer and deletes it when the view goes first.
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QByteArray>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <cmath>
#include <memory>

#include "QtPrivate.h"

namespace qvd::platform::qt {

ViewWidget::~ViewWidget() = default;

bool ViewWidget::forwardPress(QMouseEvent* event) {
  if (view_ == nullptr || event->button() != Qt::LeftButton) return false;
  view_->mouseDown(makeEvent(widget(), *event, Event::Type::leftMouseDown));
  return true;
}

bool ViewWidget::forwardKey(QKeyEvent* event) {
  if (view_ == nullptr) return false;
  Event key;
  key.type = Event::Type::keyDown;
  if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
    key.characters = event->text().toStdString();
  }
  key.native = event;
  // Taken unless the view leaves it to the widget's own handling, which may pass it on.
  event->accept();
  view_->keyDown(key);
  return true;
}

void ViewWidget::forwardEnter(QEnterEvent* event) {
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
    cursorTarget = &widget();
    area->owner()->cursorUpdate(update);
    cursorTarget = previous;
    break;
  }
}

void ViewWidget::geometryChanged() {
  if (view_ != nullptr) view_->updateTrackingAreas();
}

namespace {

// A Qt widget of class `QtWidget` that shows a view: the Qt side of ViewWidget.
template <class QtWidget>
class ViewWidgetOf : public QtWidget, public ViewWidget {
 public:
  explicit ViewWidgetOf(View& view) : ViewWidget(view) {}
  QWidget& widget() override { return *this; }
  void baseMousePress(QMouseEvent* event) override { QtWidget::mousePressEvent(event); }
  void baseKeyPress(QKeyEvent* event) override { QtWidget::keyPressEvent(event); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (!forwardPress(event)) QtWidget::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!forwardKey(event)) QtWidget::keyPressEvent(event);
  }
  void enterEvent(QEnterEvent* event) override {
    QtWidget::enterEvent(event);
    forwardEnter(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QtWidget::resizeEvent(event);
    geometryChanged();
  }
  void moveEvent(QMoveEvent* event) override {
    QtWidget::moveEvent(event);
    geometryChanged();
  }
};

// Makes a subview's widget a child of `parent`, shown unless the subview is hidden.
void adopt(QWidget& parent, View& subview) {
  QWidget* child = widgetOf(&subview);
  if (child == nullptr) return;
  if (child->parentWidget() != &parent) child->setParent(&parent);
  child->setVisible(!subview.isHidden());
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
}

// Where an arranged view sits across its stack.
Qt::Alignment crossAlignment(const StackView& stack, const View& child) {
  const View::Pins pins = stack.pinsOf(child);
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

// A plain view: its pinned subviews sit in one layout at their margins.
class PlainWidget final : public ViewWidgetOf<QWidget> {
 public:
  using ViewWidgetOf<QWidget>::ViewWidgetOf;

  void subviewsChanged() override {
    if (view() == nullptr) return;
    bool pinned = false;
    for (const auto& subview : view()->subviews()) {
      adopt(*this, *subview);
      const View::Pins pins = view()->pinsOf(*subview);
      pinned = pinned || pins.leading || pins.trailing || pins.top || pins.bottom;
    }
    if (pinned) arrangePinned();
  }

 private:
  void arrangePinned() {
    auto* box = static_cast<QBoxLayout*>(layout());
    if (box == nullptr) {
      box = new QVBoxLayout(this);
    } else {
      clearLayout(box);
    }
    box->setSpacing(0);
    for (const auto& subview : view()->subviews()) {
      const View::Pins pins = view()->pinsOf(*subview);
      if (!(pins.leading || pins.trailing || pins.top || pins.bottom)) continue;
      box->setContentsMargins(rounded(pins.leading.value_or(0)), rounded(pins.top.value_or(0)),
                              rounded(pins.trailing.value_or(0)), rounded(pins.bottom.value_or(0)));
      if (QWidget* child = widgetOf(subview.get())) box->addWidget(child);
    }
  }
};

// A stack: a box layout of its arranged views.
class StackWidget final : public ViewWidgetOf<QWidget> {
 public:
  using ViewWidgetOf<QWidget>::ViewWidgetOf;

  void present(Appearance /*appearance*/) override { arrange(); }
  void subviewsChanged() override { arrange(); }

 private:
  void arrange() {
    if (view() == nullptr) return;
    auto& stack = static_cast<StackView&>(*view());
    const bool vertical = stack.orientation() == UserInterfaceLayoutOrientation::vertical;
    auto* box = static_cast<QBoxLayout*>(layout());
    if (box == nullptr) {
      box = new QBoxLayout(QBoxLayout::LeftToRight, this);
    } else {
      clearLayout(box);
    }
    box->setDirection(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    box->setSpacing(rounded(stack.spacing()));
    const EdgeInsets insets = stack.edgeInsets();
    box->setContentsMargins(rounded(insets.left), rounded(insets.top), rounded(insets.right),
                            rounded(insets.bottom));
    box->setSizeConstraint(QLayout::SetDefaultConstraint);
    for (const auto& child : stack.arrangedSubviews()) {
      adopt(*this, *child);
      if (QWidget* childWidget = widgetOf(child.get())) {
        box->addWidget(childWidget, 0, crossAlignment(stack, *child));
      }
    }
    // In gravity areas the views keep together at the leading (top) edge, exactly
    // `spacing` apart; room to spare stays at the end rather than between them.
    if (stack.distribution() == StackViewDistribution::gravityAreas) box->addStretch(1);
  }
};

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

// The room a label that takes the keyboard focus keeps around its text for the ring.
constexpr int kFocusRingRoom = 3;

// Draws the ring that marks the keyboard focus, in the accent colour, along the inside
// of `rect`.
void paintFocusRing(QWidget& widget, const QRectF& rect, double radius) {
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(accentColor(currentAppearance()), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
}

// A label. One that wraps asks for the width of its text on one line, so that a layout
// gives it all the width there is and it wraps only at that width; its height follows
// its width. One whose view takes the keyboard focus is reached by Tab (a press does not
// move the focus to it) and shows the focus ring as the buttons do.
class LabelWidget final : public ViewWidgetOf<QLabel> {
 public:
  explicit LabelWidget(TextField& field) : ViewWidgetOf<QLabel>(field) {
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
  }

  QSize sizeHint() const override {
    if (!wordWrap()) return QLabel::sizeHint();
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    document.setHtml(text());
    const QMargins margins = contentsMargins();
    const int width = static_cast<int>(std::ceil(document.idealWidth())) + margins.left() +
                      margins.right() + 2 * margin();
    return {width, heightForWidth(width)};
  }

  void present(Appearance appearance) override {
    if (view() == nullptr) return;
    const auto& field = static_cast<const TextField&>(*view());
    setText(htmlOf(field, appearance));
    setWordWrap(field.wraps());
    setAlignment(qtAlignment(field.alignment()) | Qt::AlignVCenter);
    setTextInteractionFlags(field.isSelectable() ? Qt::TextSelectableByMouse
                                                 : Qt::NoTextInteraction);
    QSizePolicy policy(field.wraps() ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                       field.wraps() ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                       QSizePolicy::Label);
    policy.setHeightForWidth(field.wraps());
    setSizePolicy(policy);
    const bool focusable = field.acceptsFirstResponder();
    setFocusPolicy(focusable ? Qt::TabFocus : Qt::NoFocus);
    const int room = focusable ? kFocusRingRoom : 0;
    setContentsMargins(room, room, room, room);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (hasFocus()) paintFocusRing(*this, QRectF(rect()), kFocusRingRoom);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLabel::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLabel::focusOutEvent(event);
    update();
  }
};

// A push button. Its title keeps kButtonTitlePadding clear at either end. The default
// button (the one Return presses) is filled with the default button's colour under a
// white title, drawn by us from its palette so that the title reads at the contrast
// text needs; the others are the style's. A button with the keyboard focus shows a ring
// in the accent colour, however the focus came to it (the style's own mark of the
// focus shows only after the Tab key).
class ButtonWidget final : public ViewWidgetOf<QPushButton> {
 public:
  explicit ButtonWidget(Button& button) : ViewWidgetOf<QPushButton>(button) {
    QObject::connect(this, &QPushButton::clicked, [this] {
      if (auto* owner = static_cast<Button*>(view())) owner->performClick();
    });
  }

  void present(Appearance appearance) override {
    if (view() == nullptr) return;
    const auto& button = static_cast<const Button&>(*view());
    setText(toQString(button.title()));
    const bool isDefault = button.keyEquivalent() == "\r";
    setDefault(isDefault);
    setAutoDefault(false);
    QPalette colours = QApplication::palette(this);
    if (isDefault) {
      colours.setColor(QPalette::Button, defaultButtonColor(appearance));
      colours.setColor(QPalette::ButtonText, Qt::white);
    }
    setPalette(colours);
    updateGeometry();
  }

  QSize sizeHint() const override { return padded(QPushButton::sizeHint()); }
  QSize minimumSizeHint() const override { return padded(QPushButton::minimumSizeHint()); }

 protected:
  void initStyleOption(QStyleOptionButton* option) const override {
    QPushButton::initStyleOption(option);
    option->state &= ~QStyle::State_HasFocus;  // the ring is ours
  }

  void paintEvent(QPaintEvent* event) override {
    if (isDefault()) {
      paintDefault();
    } else {
      QPushButton::paintEvent(event);
    }
    if (hasFocus()) paintFocusRing(*this, QRectF(rect()), 4);
  }

 private:
  QSize padded(QSize size) const {
    const int title = fontMetrics().horizontalAdvance(text());
    size.setWidth(std::max(size.width(), title + 2 * kButtonTitlePadding));
    return size;
  }

  void paintDefault() {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = palette().color(QPalette::Button);
    painter.setPen(QPen(fill.darker(125), 1));
    painter.setBrush(isDown() ? fill.darker(115) : fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 3, 3);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
  }
};

// Draws its view's picture, scaled as the view says, and plays an animated one. Its
// size hint is the picture's size, or the view's frame without a picture.
class ImageWidget final : public ViewWidgetOf<QWidget> {
 public:
  explicit ImageWidget(ImageView& view) : ViewWidgetOf<QWidget>(view) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  void present(Appearance /*appearance*/) override {
    if (view() == nullptr) return;
    const auto& imageView = static_cast<const ImageView&>(*view());
    display(imageView.image(), imageView.imageScaling());
  }

  std::optional<Size> fittingSize() override {
    if (view() == nullptr) return Size{};
    const auto& image = static_cast<const ImageView&>(*view()).image();
    return image ? image->size() : Size{};
  }

  QSize sizeHint() const override { return size_.isValid() ? size_ : size(); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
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
  void display(const std::optional<Image>& image, ImageScaling scaling) {
    scaling_ = scaling;
    // Copies of an image share its bytes: the same bytes are the same picture.
    const std::string* shown = image_ ? &image_->data() : nullptr;
    if ((image ? &image->data() : nullptr) != shown) {
      image_ = image;
      movie_.reset();
      buffer_.reset();
      pixmap_ = QPixmap();
      if (image_ && image_->isAnimated()) {
        // The movie reads its frames from the image's bytes as it plays.
        buffer_ = std::make_unique<QBuffer>();
        buffer_->setData(QByteArray::fromRawData(image_->data().data(),
                                                 static_cast<qsizetype>(image_->data().size())));
        buffer_->open(QIODevice::ReadOnly);
        movie_ = std::make_unique<QMovie>(buffer_.get());
        QObject::connect(movie_.get(), &QMovie::frameChanged, this, [this] { update(); });
        movie_->start();
      } else if (image_) {
        pixmap_.loadFromData(reinterpret_cast<const uchar*>(image_->data().data()),
                             static_cast<uint>(image_->data().size()));
      }
    }
    size_ = image ? QSize(rounded(image->size().width), rounded(image->size().height)) : QSize();
    updateGeometry();
    update();
  }

  std::optional<Image> image_;  // the picture shown; keeps the bytes the movie reads
  std::unique_ptr<QBuffer> buffer_;
  std::unique_ptr<QMovie> movie_;
  QPixmap pixmap_;
  QSize size_;
  ImageScaling scaling_ = ImageScaling::proportionallyDown;
};

class QtViewBackend final : public ViewBackend {
 public:
  explicit QtViewBackend(View& view)
      : view_(view), shown_(&makeViewWidget(view)), widget_(&shown_->widget()) {}

  ~QtViewBackend() override {
    if (!widget_) return;
    shown_->detach();
    widget_->hide();
    widget_->setParent(nullptr);
    widget_->deleteLater();
  }

  QWidget* widget() const { return widget_; }

  Rect frame() override {
    if (!widget_) return frame_;
    const QRect geometry = widget_->geometry();
    return makeRect(geometry.x(), geometry.y(), geometry.width(), geometry.height());
  }

  void setFrame(const Rect& frame) override {
    frame_ = frame;
    if (!widget_) return;
    widget_->setGeometry(rounded(frame.origin.x), rounded(frame.origin.y),
                         rounded(frame.size.width), rounded(frame.size.height));
  }

  Size fittingSize() override {
    if (!widget_) return {};
    if (const auto own = shown_->fittingSize()) return *own;
    if (auto* layout = widget_->layout()) layout->activate();
    const QSize hint = widget_->sizeHint();
    return {static_cast<double>(std::max(0, hint.width())),
            static_cast<double>(std::max(0, hint.height()))};
  }

  void sync() override {
    if (!widget_) return;
    if (widget_->parentWidget() != nullptr) widget_->setVisible(!view_.isHidden());
    if (view_.wantsLayer() && view_.layerBackgroundColor()) {
      QPalette palette = widget_->palette();
      palette.setColor(QPalette::Window, toQColor(*view_.layerBackgroundColor()));
      widget_->setPalette(palette);
      widget_->setAutoFillBackground(true);
    } else {
      widget_->setAutoFillBackground(false);
    }
    shown_->present(currentAppearance());
  }

  void subviewsChanged() override {
    if (widget_) shown_->subviewsChanged();
  }

  void baseMouseDown(const Event& event) override {
    auto* mouse = const_cast<QMouseEvent*>(static_cast<const QMouseEvent*>(event.native));
    if (widget_ && mouse != nullptr) shown_->baseMousePress(mouse);
  }

  void baseKeyDown(const Event& event) override {
    auto* key = const_cast<QKeyEvent*>(static_cast<const QKeyEvent*>(event.native));
    if (widget_ && key != nullptr) shown_->baseKeyPress(key);
  }

  void baseCursorUpdate(const Event& /*event*/) override {
    if (widget_) widget_->unsetCursor();
  }

 private:
  View& view_;
  ViewWidget* shown_;         // valid while widget_ is
  QPointer<QWidget> widget_;  // the same widget
  Rect frame_;
};

}  // namespace

ViewWidget& makeViewWidget(View& view) {
  switch (view.kind()) {
    case View::Kind::textField:
      return *new LabelWidget(static_cast<TextField&>(view));
    case View::Kind::button:
      return *new ButtonWidget(static_cast<Button&>(view));
    case View::Kind::imageView:
      return *new ImageWidget(static_cast<ImageView&>(view));
    case View::Kind::stackView:
      return *new StackWidget(view);
    case View::Kind::plain:
      break;
  }
  return *new PlainWidget(view);
}

QWidget* widgetOf(const View* view) {
  if (view == nullptr) return nullptr;
  auto* backend = dynamic_cast<QtViewBackend*>(&view->backend());
  return backend != nullptr ? backend->widget() : nullptr;
}

std::unique_ptr<ViewBackend> makeViewBackend(View& view) {
  return std::make_unique<QtViewBackend>(view);
}

}  // namespace qvd::platform::qt
