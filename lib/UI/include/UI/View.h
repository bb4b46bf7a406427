// Views: the parts a window shows, and the events they take.
//
// A view keeps its own state (texts, fonts, pictures, subviews, tracking areas) and
// hands it to a backend of the running presentation (a toolkit's widgets, or text), made
// for it by the shared Application when the view is made. The toolkit delivers events
// to the view's virtual handlers; a subclass overrides one and may call the base
// handler, which runs the toolkit's own handling. A superview owns its subviews;
// whoever else holds a view shares it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Geometry.h"
#include "UI/Graphics.h"

namespace qvd::platform {

class View;
class Window;
class ViewBackend;

// A mouse, cursor or key event. Locations are in screen space (y up); `native` is the
// toolkit's own event, which only the toolkit reads.
struct Event {
  enum class Type { leftMouseDown, leftMouseDragged, leftMouseUp, cursorUpdate, keyDown };
  Type type = Type::leftMouseDown;
  Point locationInWindow;  // from the window's lower-left corner, y up
  Point screenLocation;
  // A key's: the text it types ("\r" for Return, " " for Space); empty for a key that
  // types none or when a modifier other than Shift is held.
  std::string characters;
  const void* native = nullptr;

  // The pointer's position now, in screen space.
  static Point mouseLocation();
};

// The options of a tracking area, numbered as the platform numbers them.
enum TrackingAreaOptions : unsigned {
  kTrackingMouseEnteredAndExited = 0x1,
  kTrackingMouseMoved = 0x2,
  kTrackingCursorUpdate = 0x4,
  kTrackingActiveWhenFirstResponder = 0x10,
  kTrackingActiveInKeyWindow = 0x20,
  kTrackingActiveInActiveApp = 0x40,
  kTrackingActiveAlways = 0x80,
  kTrackingAssumeInside = 0x100,
  kTrackingInVisibleRect = 0x200,
  kTrackingEnabledDuringMouseDrag = 0x400,
};

// A region of a view that asks for pointer events; with kTrackingCursorUpdate its
// owner gets cursorUpdate when the pointer comes over it. With kTrackingInVisibleRect
// the region is the view's visible part whatever `rect` says. The owner is not owned.
class TrackingArea {
 public:
  TrackingArea(Rect rect, unsigned options, View* owner)
      : rect_(rect), options_(options), owner_(owner) {}
  Rect rect() const { return rect_; }
  unsigned options() const { return options_; }
  View* owner() const { return owner_; }

 private:
  Rect rect_;
  unsigned options_;
  View* owner_;
};

// Cursors the system sets.
enum class CursorKind { arrow, pointingHand };
class Cursor {
 public:
  static Cursor arrow() { return Cursor(CursorKind::arrow); }
  static Cursor pointingHand() { return Cursor(CursorKind::pointingHand); }
  CursorKind kind() const { return kind_; }
  // Makes this the cursor shown over the view whose cursor update is being handled.
  void set() const;

 private:
  explicit Cursor(CursorKind kind) : kind_(kind) {}
  CursorKind kind_;
};

// Edges of a view that a layout constraint can tie together.
enum class LayoutAnchorEdge { leading, trailing, top, bottom };

// "first.edge = second.edge + constant".
struct LayoutConstraint {
  View* first = nullptr;
  LayoutAnchorEdge firstEdge = LayoutAnchorEdge::leading;
  View* second = nullptr;
  LayoutAnchorEdge secondEdge = LayoutAnchorEdge::leading;
  double constant = 0;
};

struct LayoutAnchor {
  View* view;
  LayoutAnchorEdge edge;
  LayoutConstraint constraintEqualToAnchor(const LayoutAnchor& other, double constant = 0) const {
    return {view, edge, other.view, other.edge, constant};
  }
};

// Activates constraints together. Each must tie an edge of a view to the same edge of
// its superview, which is what the toolkits lay out: a view whose leading and trailing
// edges are tied spans its superview's width less the constants, and so on. Throws
// std::invalid_argument for any other constraint, before activating any.
void activateConstraints(const std::vector<LayoutConstraint>& constraints);

// The autoresizing mask's flags.
enum AutoresizingMask : unsigned {
  kViewNotSizable = 0,
  kViewMinXMargin = 1,
  kViewWidthSizable = 2,
  kViewMaxXMargin = 4,
  kViewMinYMargin = 8,
  kViewHeightSizable = 16,
  kViewMaxYMargin = 32,
};

class View {
 public:
  enum class Kind { plain, textField, button, imageView, stackView };

  View();
  explicit View(Rect frame);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Kind kind() const { return kind_; }

  // The frame in the superview (size is what counts; the toolkit places views that
  // a layout manages).
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const { return Rect{{0, 0}, frame().size}; }
  // The size the view's content needs.
  Size fittingSize() const;
  // Sets the frame's size to the fitting size.
  void sizeToFit();

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);

  View* superview() const { return superview_; }
  Window* window() const { return window_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask);

  LayoutAnchor leadingAnchor() { return {this, LayoutAnchorEdge::leading}; }
  LayoutAnchor trailingAnchor() { return {this, LayoutAnchorEdge::trailing}; }
  LayoutAnchor topAnchor() { return {this, LayoutAnchorEdge::top}; }
  LayoutAnchor bottomAnchor() { return {this, LayoutAnchorEdge::bottom}; }
  // The margins at which active constraints hold a subview, by edge; none where no
  // constraint ties that edge.
  struct Pins {
    std::optional<double> leading, trailing, top, bottom;
  };
  Pins pinsOf(const View& subview) const;

  const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }
  void addTrackingArea(std::shared_ptr<TrackingArea> area);
  void removeTrackingArea(const std::shared_ptr<TrackingArea>& area);

  // Layer backing and the layer's background colour (none: no colour of its own).
  bool wantsLayer() const { return wantsLayer_; }
  void setWantsLayer(bool flag);
  bool hasLayer() const { return wantsLayer_; }
  std::optional<Color> layerBackgroundColor() const { return layerBackground_; }
  void setLayerBackgroundColor(std::optional<Color> color);

  // The application's appearance; views take no appearance of their own.
  Appearance effectiveAppearance() const;

  // Whether the keyboard focus comes to the view (Tab reaches it); the base answers no,
  // and the toolkit's own controls (buttons) take it as their kind does.
  virtual bool acceptsFirstResponder() const;

  // Event handlers. The base mouseDown, keyDown and cursorUpdate run the toolkit's own
  // handling; the base updateTrackingAreas and viewDidChangeEffectiveAppearance do
  // nothing. updateTrackingAreas runs whenever the view's geometry or window changes.
  // keyDown reaches a view that holds the keyboard focus.
  virtual void mouseDown(const Event& event);
  virtual void keyDown(const Event& event);
  virtual void cursorUpdate(const Event& event);
  virtual void updateTrackingAreas();
  virtual void viewDidChangeEffectiveAppearance();

  ViewBackend& backend() const { return *backend_; }

  // For the toolkits: the view's window changed (set on every view of a tree).
  void setWindow(Window* window);

 protected:
  View(Kind kind, Rect frame);
  // Hands the view's state to its backend again.
  void changed();

 private:
  friend void activateConstraints(const std::vector<LayoutConstraint>&);

  Kind kind_;
  std::unique_ptr<ViewBackend> backend_;
  bool hidden_ = false;
  View* superview_ = nullptr;
  Window* window_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::pair<const View*, Pins>> pins_;
  unsigned autoresizingMask_ = kViewNotSizable;
  std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
  bool wantsLayer_ = false;
  std::optional<Color> layerBackground_;
};

// A text label (not editable). Its text is plain or attributed; the label's own font
// and colour apply where the attributed text sets none.
class TextField : public View {
 public:
  TextField();

  // One-line, not selectable, the system font; sized to fit.
  template <class T = TextField>
  static std::shared_ptr<T> labelWithString(const std::string& text) {
    auto label = std::make_shared<T>();
    label->setupLabel(AttributedString(text), false, false);
    return label;
  }
  // Wrapping at word boundaries, any number of lines, selectable; sized to fit.
  template <class T = TextField>
  static std::shared_ptr<T> wrappingLabelWithString(const std::string& text) {
    auto label = std::make_shared<T>();
    label->setupLabel(AttributedString(text), true, true);
    return label;
  }
  // One-line, selectable, showing the attributed text; sized to fit. Text without a font
  // of its own shows in the system font of 12 points, the font of attributed text.
  template <class T = TextField>
  static std::shared_ptr<T> labelWithAttributedString(const AttributedString& text) {
    auto label = std::make_shared<T>();
    static_cast<TextField&>(*label).font_ = Font::systemFont(12);
    label->setupLabel(text, false, true);
    return label;
  }

  std::string stringValue() const { return text_.string(); }
  void setStringValue(const std::string& text);
  const AttributedString& attributedStringValue() const { return text_; }
  void setAttributedStringValue(const AttributedString& text);

  Font font() const { return font_; }
  // Applies to the whole text, attributed or not.
  void setFont(const Font& font);
  DynamicColor textColor() const { return textColor_; }
  void setTextColor(const DynamicColor& color);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool flag);
  void setLineBreakMode(LineBreakMode mode);
  void setMaximumNumberOfLines(int lines);
  TextAlignment alignment() const { return alignment_; }
  void setAlignment(TextAlignment alignment);
  // Whether the text wraps onto further lines.
  bool wraps() const {
    return maximumNumberOfLines_ != 1 && (lineBreakMode_ == LineBreakMode::wordWrapping ||
                                          lineBreakMode_ == LineBreakMode::charWrapping);
  }

 private:
  void setupLabel(const AttributedString& text, bool wrapping, bool selectable);

  AttributedString text_;
  Font font_ = Font::systemFont(13);
  DynamicColor textColor_ = DynamicColor::labelColor();
  bool selectable_ = false;
  LineBreakMode lineBreakMode_ = LineBreakMode::clipping;
  int maximumNumberOfLines_ = 1;
  TextAlignment alignment_ = TextAlignment::natural;
};

// A push button. Pressing it runs its action, when its target (if one is set) still
// exists.
class Button : public View {
 public:
  Button();
  static std::shared_ptr<Button> buttonWithTitle(const std::string& title,
                                                 std::weak_ptr<void> target = {},
                                                 std::function<void()> action = {});

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  void setTarget(std::weak_ptr<void> target);
  void setAction(std::function<void()> action);
  // "\r" makes it the default button, which Return presses.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(const std::string& key);
  // Presses the button as the user would.
  void performClick();

 private:
  std::string title_;
  std::weak_ptr<void> target_;
  bool hasTarget_ = false;
  std::function<void()> action_;
  std::string keyEquivalent_;
};

// Shows a picture, scaled to its frame as `imageScaling` says; an animated picture
// plays.
class ImageView : public View {
 public:
  ImageView();

  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);
  ImageScaling imageScaling() const { return scaling_; }
  void setImageScaling(ImageScaling scaling);

 private:
  std::optional<Image> image_;
  ImageScaling scaling_ = ImageScaling::proportionallyDown;
};

enum class UserInterfaceLayoutOrientation { horizontal = 0, vertical = 1 };
// Numbered as the platform numbers them.
enum class LayoutAttribute {
  left = 1,
  right = 2,
  top = 3,
  bottom = 4,
  leading = 5,
  trailing = 6,
  centerX = 9,
  centerY = 10
};
enum class StackViewDistribution {
  gravityAreas = -1,
  fill = 0,
  fillEqually = 1,
  fillProportionally = 2,
  equalSpacing = 3,
  equalCentering = 4
};

// Lays its arranged views out in a row or a column, `spacing` apart, aligned across
// the stack as `alignment` says, inside `edgeInsets`. Hidden views take no room.
class StackView : public View {
 public:
  StackView();
  // Horizontal, centred vertically, 8 points apart, no insets.
  static std::shared_ptr<StackView> stackViewWithViews(std::vector<std::shared_ptr<View>> views);

  const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
  void addArrangedSubview(std::shared_ptr<View> view);
  UserInterfaceLayoutOrientation orientation() const { return orientation_; }
  void setOrientation(UserInterfaceLayoutOrientation orientation);
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);
  LayoutAttribute alignment() const { return alignment_; }
  void setAlignment(LayoutAttribute alignment);
  EdgeInsets edgeInsets() const { return edgeInsets_; }
  void setEdgeInsets(const EdgeInsets& insets);
  StackViewDistribution distribution() const { return distribution_; }
  void setDistribution(StackViewDistribution distribution);

 private:
  std::vector<std::shared_ptr<View>> arranged_;
  UserInterfaceLayoutOrientation orientation_ = UserInterfaceLayoutOrientation::horizontal;
  double spacing_ = 8;
  LayoutAttribute alignment_ = LayoutAttribute::centerY;
  EdgeInsets edgeInsets_;
  StackViewDistribution distribution_ = StackViewDistribution::gravityAreas;
};

// What a toolkit does for one view. Made by Application::makeViewBackend.
class ViewBackend {
 public:
  virtual ~ViewBackend();
  virtual Rect frame() = 0;
  virtual void setFrame(const Rect& frame) = 0;
  virtual Size fittingSize() = 0;
  // The view's state changed: show it as it now is.
  virtual void sync() = 0;
  virtual void subviewsChanged() = 0;
  // The toolkit's own handling of a press, a key and a cursor update.
  virtual void baseMouseDown(const Event& event) = 0;
  virtual void baseKeyDown(const Event& /*event*/) {}
  virtual void baseCursorUpdate(const Event& event) = 0;
};

}  // namespace qvd::platform
