// A picture that moves its window.
#pragma once

#include "UI/View.h"

namespace qvd {

// An image view on which a press and drag moves the whole window, as a press on the
// window's background would. Main thread only.
class DraggableImageView : public platform::ImageView {
 public:
  DraggableImageView() = default;

  void mouseDown(const platform::Event& event) override;
};

}  // namespace qvd
