/*
 * Builds a modal dialog whose window and parts (icon, bold message, smaller informative text,
 * optional accessory view, buttons) are created here and added straight to the window's content
 * view. Each setter only changes a part. Nothing is positioned until `arrange` hands the current
 * parts to the window backend's `arrangeAlert`, which happens each time `window()` or `runModal()`
 * is called. Each button ends the modal session with its own code. `owning` maps a window back to
 * its alert through the private `AlertWindow` subclass.
 */
#include "UI/Alert.h"

#include "UI/Application.h"

namespace qvd::platform {

namespace {

// A window that remembers the alert that made it, so that `Alert::owning` can get from a plain
// `Window` back to its alert; the reference is bound once and never reseated.
class AlertWindow final : public Window {
 public:
  explicit AlertWindow(Alert& alert)
      : Window(Kind::alert, Rect{{0, 0}, {420, 160}}, kWindowStyleMaskTitled), alert_(alert) {}
  Alert& alert() const { return alert_; }

 private:
  Alert& alert_;
};

}  // namespace

// The window is made in the initializer list with `*this` before the body runs; `AlertWindow` only
// stores the reference, so the alert need not be complete yet.
Alert::Alert() : window_(std::make_shared<AlertWindow>(*this)) {
  icon_ = std::make_shared<ImageView>();
  icon_->setImageScaling(ImageScaling::proportionallyUpOrDown);
  // Without an application icon the image view stays empty but still gets its 64 by 64 frame
  // below.
  if (auto logo = Application::shared().applicationIconImage()) {
    logo->setSize({64, 64});
    icon_->setImage(std::move(logo));
  }
  icon_->setFrame(Rect{{0, 0}, {64, 64}});
  message_ = TextField::wrappingLabelWithString("");
  message_->setFont(Font::boldSystemFont(13));
  informative_ = TextField::wrappingLabelWithString("");
  informative_->setFont(Font::systemFont(11));
  auto* content = window_->contentView();
  content->addSubview(icon_);
  content->addSubview(message_);
  content->addSubview(informative_);
}

Alert::~Alert() = default;

std::string Alert::messageText() const {
  return message_->stringValue();
}

void Alert::setMessageText(const std::string& text) {
  message_->setStringValue(text);
}

std::string Alert::informativeText() const {
  return informative_->stringValue();
}

void Alert::setInformativeText(const std::string& text) {
  informative_->setStringValue(text);
}

void Alert::setAccessoryView(std::shared_ptr<View> view) {
  if (accessory_) accessory_->removeFromSuperview();
  accessory_ = std::move(view);
  if (accessory_) window_->contentView()->addSubview(accessory_);
}

std::shared_ptr<Button> Alert::addButtonWithTitle(const std::string& title) {
  // The code is fixed when the button is made: the first button gets 1000, the third 1002,
  // matching the button's position in `buttons_`.
  const long code = kAlertFirstButtonReturn + static_cast<long>(buttons_.size());
  auto button =
      Button::buttonWithTitle(title, {}, [code] { Application::shared().stopModalWithCode(code); });
  // Only the first button answers the Return key, which makes it the default button.
  if (buttons_.empty()) button->setKeyEquivalent("\r");
  buttons_.push_back(button);
  window_->contentView()->addSubview(button);
  return button;
}

void Alert::arrange() {
  AlertParts parts;
  parts.icon = icon_.get();
  parts.message = message_.get();
  parts.informative = informative_.get();
  parts.accessory = accessory_.get();
  for (const auto& button : buttons_) parts.buttons.push_back(button.get());
  window_->backend().arrangeAlert(parts);
}

// Lays the parts out first, so the caller sees them as they are now.
Window& Alert::window() {
  arrange();
  return *window_;
}

Alert* Alert::owning(const Window& window) {
  // `dynamic_cast` gives null for any window that is not an `AlertWindow`, so other windows yield
  // no alert.
  const auto* alertWindow = dynamic_cast<const AlertWindow*>(&window);
  return alertWindow != nullptr ? &alertWindow->alert() : nullptr;
}

long Alert::runModal() {
  // A default "OK" button is added so there is at least one button that can end the modal session.
  if (buttons_.empty()) addButtonWithTitle("OK");
  arrange();
  return Application::shared().runModalForWindow(*window_);
}

}  // namespace qvd::platform
