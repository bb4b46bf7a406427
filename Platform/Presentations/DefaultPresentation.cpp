// The presentations this program can show itself in, and the choice among them: Qt
// widgets when a display is there (DISPLAY or WAYLAND_DISPLAY set) or QT_QPA_PLATFORM
// is set, the terminal otherwise. Chosen once, at the first use. Both run on Qt's
// event loop and read pictures with Qt's image formats.
#include <cstdlib>

#include "Platform/Qt/QtApplication.h"
#include "Platform/QtBase/QtBase.h"
#include "Platform/Terminal/TerminalApplication.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/RunLoop.h"

namespace qvd::platform {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool usesTerminal() {
  static const bool terminal =
      !(isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"));
  return terminal;
}

}  // namespace

Application& Application::defaultInstance() {
  static Application& instance = usesTerminal() ? terminalApplication() : qtApplication();
  return instance;
}

RunLoop& RunLoop::defaultInstance() {
  // Both live as long as the process: timers and jobs may be pending at its end.
  static RunLoop* runLoop = [] {
    auto* loop = new RunLoop(monotonicNow, nullptr);
    loop->setDriver(makeQtRunLoopDriver(*loop).release());
    return loop;
  }();
  return *runLoop;
}

PictureReader& PictureReader::defaultInstance() {
  return qtPictureReader();
}

}  // namespace qvd::platform
