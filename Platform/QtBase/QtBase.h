// What the presentations take from Qt below its widgets: the event loop that the main
// run loop runs on, and the reading of picture files. Needs QtCore and QtGui only; no
// display.
#pragma once

#include <memory>

#include "Platform/UI/Graphics.h"
#include "Platform/UI/RunLoop.h"

namespace qvd::platform {

// A driver that runs `runLoop` on Qt's event loop (the main run loop has one).
std::unique_ptr<RunLoopDriver> makeQtRunLoopDriver(RunLoop& runLoop);

// The picture reader on Qt's image formats; lives as long as the process.
PictureReader& qtPictureReader();

}  // namespace qvd::platform
