// A label that acts as a link.
#pragma once

#include <functional>
#include <memory>

#include "UI/View.h"

namespace qvd {

// A text label over which the pointer turns into a pointing hand and a press on which
// runs `onClick`, once, after the label's own handling of the press. The keyboard
// reaches it too: Tab brings the focus to it, and Return or Space runs `onClick` as a
// press does. It keeps exactly one tracking area of its own, made anew whenever its
// geometry or window changes. Owns its tracking area and its action. Main thread only.
class ClickableTextField : public platform::TextField {
 public:
  ClickableTextField() = default;

  // Read and replaced by the users of the label.
  std::function<void()> onClick;

  bool acceptsFirstResponder() const override { return true; }
  void mouseDown(const platform::Event& event) override;
  void keyDown(const platform::Event& event) override;
  void updateTrackingAreas() override;
  void cursorUpdate(const platform::Event& event) override;

 private:
  std::shared_ptr<platform::TrackingArea> trackingArea_;
};

}  // namespace qvd
