/*
 * Lets a press on the image drag its window; without a window, nothing happens.
 */
#include "Installer/DraggableImageView.h"

#include "Platform/UI/Window.h"

namespace qvd {

void DraggableImageView::mouseDown(const platform::Event& event) {
  if (platform::Window* owner = window()) owner->performWindowDrag(event);
}

}  // namespace qvd
