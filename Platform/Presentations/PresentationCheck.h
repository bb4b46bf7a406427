// Whether the windows that the environment asks for can be shown, found out once and
// before Qt loads a platform plugin (a platform that cannot start ends the process in
// Qt): a connection to the X server for X11, a connection to the compositor's socket
// for Wayland, and the host Qt's plugin for the platform.
//
// QT_QPA_PLATFORM set forces windows: "xcb" and "wayland" (a list of them separated by
// ";", each with its options after ":") are shown where their display answers; a
// platform whose windows nobody sees ("offscreen", "minimal") or that the program does
// not know is refused. Otherwise a display named by DISPLAY (X11) or WAYLAND_DISPLAY
// that answers gets windows, on that platform; a display named that does not answer
// leaves the terminal, and so does no display at all.
#pragma once

#include <optional>
#include <string>

namespace qvd::platform {

struct PresentationCheck {
  // Windows were forced and cannot be shown: why, for a program that then refuses to
  // start. The presentation chosen is Qt's all the same.
  std::optional<std::string> refusal;
  // A display was named and does not answer: why the terminal serves instead.
  std::optional<std::string> fallback;
};

// The check, made on the first call.
const PresentationCheck& checkPresentation();

}  // namespace qvd::platform
