// What the presentations take from Qt below its widgets: the event loop that the main
// run loop runs on, the reading of picture files, and Qt's plugins and configuration
// from the host's Qt installation. Needs QtCore and QtGui only; no display.
#pragma once

#include <memory>
#include <string>

#include "UI/Graphics.h"
#include "UI/RunLoop.h"

namespace qvd::platform {

// A driver that runs `runLoop` on Qt's event loop (the main run loop has one).
std::unique_ptr<RunLoopDriver> makeQtRunLoopDriver(RunLoop& runLoop);

// The main thread's run loop on Qt's event loop, on the monotonic clock, made on first
// use; it lives as long as the process (timers and jobs may be pending at its end). The
// program's top puts it in place with the application of its presentation.
RunLoop& qtMainRunLoop();

// The picture reader on Qt's image formats; lives as long as the process.
PictureReader& qtPictureReader();

// The host Qt installation's plugin folder, as the built-in configuration gives it.
std::string hostQtPluginFolder();

// Has Qt take its plugins from the host Qt's plugin folder alone and its configuration
// from the program itself, never from the executable's folder. Called before the
// application object is made and again once it exists: while it is made, Qt adds the
// executable's folder to the library paths, past any set before (a QCoreApplication
// loads no plugin then; a QGuiApplication loads its platform's, see the windows).
void keepQtToTheHostInstallation();

}  // namespace qvd::platform
