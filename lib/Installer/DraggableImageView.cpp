/*
 * Lets a press on an image drag the window that holds it.
 */
#include "Installer/DraggableImageView.h"

#include "UI/Window.h"

namespace qvd {

void DraggableImageView::mouseDown(const platform::Event& event) {
  // Without a window the press is ignored.
  if (platform::Window* owner = window()) owner->performWindowDrag(event);
}

}  // namespace qvd
