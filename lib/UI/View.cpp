/*
 * Implements the view tree. Parents own subviews through shared pointers, while a subview points
 * back with a raw `superview_` and every view carries the window of its root. Each view gets a
 * backend from the application at construction; setters store their state and call `changed()` to
 * sync it. Geometry lives in the backend, not the view. `activateConstraints` records edge margins
 * per subview in the superview's `pins_` for the backend's layout. Text fields, buttons, image
 * views and stack views follow the same store-then-sync pattern.
 */
#include "UI/View.h"

#include <algorithm>
#include <stdexcept>

#include "UI/Application.h"
#include "UI/Window.h"

namespace qvd::platform {

ViewBackend::~ViewBackend() = default;

Point Event::mouseLocation() {
  return Application::shared().mouseLocation();
}

void Cursor::set() const {
  Application::shared().setCursor(kind_);
}

View::View() : View(Kind::plain, Rect{}) {}

View::View(Rect frame) : View(Kind::plain, frame) {}

// The backend exists before the frame is set. An empty rect leaves the backend's own initial frame
// in place.
View::View(Kind kind, Rect frame) : kind_(kind) {
  backend_ = Application::shared().makeViewBackend(*this);
  if (frame != Rect{}) backend_->setFrame(frame);
}

// Subviews that outlive their parent must not keep pointing at it.
View::~View() {
  for (auto& subview : subviews_) {
    subview->superview_ = nullptr;
  }
}

Rect View::frame() const {
  return backend_->frame();
}

// Tracking areas follow the new frame.
void View::setFrame(const Rect& frame) {
  backend_->setFrame(frame);
  updateTrackingAreas();
}

Size View::fittingSize() const {
  return backend_->fittingSize();
}

// Keeps the origin and takes the backend's fitting size.
void View::sizeToFit() {
  setFrame(Rect{frame().origin, fittingSize()});
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  changed();
}

// Null and the view itself are ignored. Detaching from any old parent first keeps one superview
// per view; re-adding to the same parent moves the view to the end.
void View::addSubview(std::shared_ptr<View> view) {
  if (!view || view.get() == this) return;
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(view);
  backend_->subviewsChanged();
  view->setWindow(window_);
}

// `keep` holds the view alive until the method returns, since the parent's vector may have been
// its last owner. The view's layout pins are dropped along with it.
void View::removeFromSuperview() {
  if (superview_ == nullptr) return;
  View* parent = superview_;
  auto& siblings = parent->subviews_;
  const auto it = std::find_if(siblings.begin(), siblings.end(),
                               [this](const auto& sibling) { return sibling.get() == this; });
  std::shared_ptr<View> keep;
  if (it != siblings.end()) {
    keep = *it;
    siblings.erase(it);
  }
  std::erase_if(parent->pins_, [this](const auto& pin) { return pin.first == this; });
  superview_ = nullptr;
  parent->backend_->subviewsChanged();
  setWindow(nullptr);
}

// Sets the window through the whole subtree. Tracking areas are refreshed only for views whose
// window actually changed.
void View::setWindow(Window* window) {
  const bool moved = window_ != window;
  window_ = window;
  for (auto& subview : subviews_) subview->setWindow(window);
  if (moved) updateTrackingAreas();
}

void View::setAutoresizingMask(unsigned mask) {
  autoresizingMask_ = mask;
  changed();
}

// A subview without recorded pins gets default-constructed pins.
View::Pins View::pinsOf(const View& subview) const {
  for (const auto& [view, pins] : pins_) {
    if (view == &subview) return pins;
  }
  return {};
}

// All constraints are checked before any is applied, so a bad one throws with no pins changed.
// Applying leading 20 stores 20. Trailing and bottom constants are negative inward, so trailing
// -20 stores 20. A later constraint on the same edge overwrites the earlier one.
void activateConstraints(const std::vector<LayoutConstraint>& constraints) {
  for (const auto& constraint : constraints) {
    if (constraint.first == nullptr || constraint.second == nullptr ||
        constraint.first->superview() != constraint.second ||
        constraint.firstEdge != constraint.secondEdge) {
      throw std::invalid_argument(
          "a layout constraint must tie an edge of a view to the same edge of its superview");
    }
  }
  std::vector<View*> changedSuperviews;
  for (const auto& constraint : constraints) {
    View& superview = *constraint.second;
    auto it = std::find_if(superview.pins_.begin(), superview.pins_.end(),
                           [&](const auto& pin) { return pin.first == constraint.first; });
    if (it == superview.pins_.end()) {
      superview.pins_.push_back({constraint.first, {}});
      it = std::prev(superview.pins_.end());
    }
    // Margins are measured inward from the superview's edge.
    const double c = constraint.constant;
    switch (constraint.firstEdge) {
      case LayoutAnchorEdge::leading:
        it->second.leading = c;
        break;
      case LayoutAnchorEdge::top:
        it->second.top = c;
        break;
      case LayoutAnchorEdge::trailing:
        it->second.trailing = -c;
        break;
      case LayoutAnchorEdge::bottom:
        it->second.bottom = -c;
        break;
    }
    if (std::find(changedSuperviews.begin(), changedSuperviews.end(), &superview) ==
        changedSuperviews.end()) {
      changedSuperviews.push_back(&superview);
    }
  }
  // Each affected superview is told once, however many constraints touched it.
  for (View* superview : changedSuperviews) superview->backend().subviewsChanged();
}

void View::addTrackingArea(std::shared_ptr<TrackingArea> area) {
  if (area) trackingAreas_.push_back(std::move(area));
}

void View::removeTrackingArea(const std::shared_ptr<TrackingArea>& area) {
  std::erase(trackingAreas_, area);
}

void View::setWantsLayer(bool flag) {
  wantsLayer_ = flag;
  changed();
}

// Colour without a layer is dropped, not kept for later.
void View::setLayerBackgroundColor(std::optional<Color> color) {
  if (!wantsLayer_) return;  // no layer, nothing to colour
  layerBackground_ = color;
  changed();
}

Appearance View::effectiveAppearance() const {
  return Application::shared().effectiveAppearance();
}

bool View::acceptsFirstResponder() const {
  return false;
}

void View::mouseDown(const Event& event) {
  backend_->baseMouseDown(event);
}

void View::keyDown(const Event& event) {
  backend_->baseKeyDown(event);
}

void View::cursorUpdate(const Event& event) {
  backend_->baseCursorUpdate(event);
}

void View::updateTrackingAreas() {}

void View::viewDidChangeEffectiveAppearance() {}

void View::changed() {
  backend_->sync();
}

// Text fields.

TextField::TextField() : View(Kind::textField, Rect{}) {}

// Wrapping labels switch to word wrapping with a maximum of 0 lines. The state is synced before
// `sizeToFit` so the backend measures the new text.
void TextField::setupLabel(const AttributedString& text, bool wrapping, bool selectable) {
  text_ = text;
  selectable_ = selectable;
  if (wrapping) {
    lineBreakMode_ = LineBreakMode::wordWrapping;
    maximumNumberOfLines_ = 0;
  }
  changed();
  sizeToFit();
}

// Replaces any attributed spans with plain text.
void TextField::setStringValue(const std::string& text) {
  text_ = AttributedString(text);
  changed();
}

void TextField::setAttributedStringValue(const AttributedString& text) {
  text_ = text;
  changed();
}

// Spans lose their own fonts, so the field's font applies to all of the text; setTextColor does
// the same for colours.
void TextField::setFont(const Font& font) {
  font_ = font;
  text_.clearFonts();
  changed();
}

void TextField::setTextColor(const DynamicColor& color) {
  textColor_ = color;
  text_.clearForegroundColors();
  changed();
}

void TextField::setSelectable(bool flag) {
  selectable_ = flag;
  changed();
}

void TextField::setLineBreakMode(LineBreakMode mode) {
  lineBreakMode_ = mode;
  changed();
}

void TextField::setMaximumNumberOfLines(int lines) {
  maximumNumberOfLines_ = lines;
  changed();
}

void TextField::setAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  changed();
}

// Buttons.

Button::Button() : View(Kind::button, Rect{}) {}

// An expired or empty `target` leaves the button without a target, so `performClick` runs its
// action unconditionally.
std::shared_ptr<Button> Button::buttonWithTitle(const std::string& title,
                                                std::weak_ptr<void> target,
                                                std::function<void()> action) {
  auto button = std::make_shared<Button>();
  button->title_ = title;
  if (!target.expired()) button->setTarget(std::move(target));
  button->action_ = std::move(action);
  button->changed();
  button->sizeToFit();
  return button;
}

void Button::setTitle(const std::string& title) {
  title_ = title;
  changed();
}

void Button::setTarget(std::weak_ptr<void> target) {
  target_ = std::move(target);
  hasTarget_ = true;
}

void Button::setAction(std::function<void()> action) {
  action_ = std::move(action);
}

void Button::setKeyEquivalent(const std::string& key) {
  keyEquivalent_ = key;
  changed();
}

// With a target, the click is dropped once the target is gone; the lock keeps the target alive
// while the action runs.
void Button::performClick() {
  if (!action_) return;
  if (hasTarget_) {
    const auto alive = target_.lock();
    if (!alive) return;
    auto action = action_;
    action();
    return;
  }
  auto action = action_;  // the action may replace itself
  action();
}

// Image views.

ImageView::ImageView() : View(Kind::imageView, Rect{}) {}

void ImageView::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  changed();
}

void ImageView::setImageScaling(ImageScaling scaling) {
  scaling_ = scaling;
  changed();
}

// Stacks.

StackView::StackView() : View(Kind::stackView, Rect{}) {}

std::shared_ptr<StackView> StackView::stackViewWithViews(std::vector<std::shared_ptr<View>> views) {
  auto stack = std::make_shared<StackView>();
  for (auto& view : views) stack->addArrangedSubview(std::move(view));
  return stack;
}

// Arranged views are kept in order and also become ordinary subviews.
void StackView::addArrangedSubview(std::shared_ptr<View> view) {
  if (!view) return;
  arranged_.push_back(view);
  addSubview(std::move(view));
}

void StackView::setOrientation(UserInterfaceLayoutOrientation orientation) {
  orientation_ = orientation;
  changed();
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  changed();
}

void StackView::setAlignment(LayoutAttribute alignment) {
  alignment_ = alignment;
  changed();
}

void StackView::setEdgeInsets(const EdgeInsets& insets) {
  edgeInsets_ = insets;
  changed();
}

void StackView::setDistribution(StackViewDistribution distribution) {
  distribution_ = distribution;
  changed();
}

}  // namespace qvd::platform
