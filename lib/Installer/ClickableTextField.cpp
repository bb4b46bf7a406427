#include "Installer/ClickableTextField.h"

namespace qvd {

void ClickableTextField::mouseDown(const platform::Event& event) {
  platform::TextField::mouseDown(event);
  if (onClick) {
    auto action = onClick;  // the action may replace itself
    action();
  }
}

void ClickableTextField::keyDown(const platform::Event& event) {
  if ((event.characters == "\r" || event.characters == " ") && onClick) {
    auto action = onClick;
    action();
    return;
  }
  platform::TextField::keyDown(event);
}

void ClickableTextField::updateTrackingAreas() {
  platform::TextField::updateTrackingAreas();
  if (trackingArea_) removeTrackingArea(trackingArea_);
  // Cursor updates while the pointer is over the label, also while the application is
  // not active, over whatever part of the label is visible.
  constexpr unsigned kOptions = platform::kTrackingCursorUpdate | platform::kTrackingActiveAlways |
                                platform::kTrackingInVisibleRect;
  static_assert(kOptions == 0x284);
  trackingArea_ = std::make_shared<platform::TrackingArea>(bounds(), kOptions, this);
  addTrackingArea(trackingArea_);
}

void ClickableTextField::cursorUpdate(const platform::Event& /*event*/) {
  platform::Cursor::pointingHand().set();
}

}  // namespace qvd
