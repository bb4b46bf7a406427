// The choice of the presentation, the one place that chooses: whether the windows that
// the environment asks for can be shown, found out once and before Qt loads a platform
// plugin (a platform that cannot start ends the process in Qt): a connection to the X
// server for X11, a connection to the compositor's socket for Wayland, and the host
// Qt's plugin for the platform.
//
// QT_QPA_PLATFORM set forces windows: "xcb" and "wayland" (a list of them separated by
// ";", each with its options after ":") are shown where their display answers; a
// platform whose windows nobody sees ("offscreen", "minimal") or that the program does
// not know is refused. Otherwise a display named by DISPLAY (X11) or WAYLAND_DISPLAY
// that answers gets windows, on that platform; a display named that does not answer
// leaves the terminal, and so does no display at all.
//
// Only the program's top uses it (qvdinstall's main): it checks, then has the chosen
// presentation put in place. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "Platform/Task.h"
#include "Platform/Workspace.h"
#include "UI/Application.h"

namespace qvd::platform {

class TerminalScreen;

struct PresentationCheck {
  // Windows were forced and cannot be shown: why, for a program that then refuses to
  // start. The presentation chosen is Qt's all the same.
  std::optional<std::string> refusal;
  // A display was named and does not answer: why the terminal serves instead.
  std::optional<std::string> fallback;
};

// The check, made on the first call.
const PresentationCheck& checkPresentation();

// The presentation in place, and the services that the program works through with it.
// The main run loop and the picture reader are in place too; nothing hands them on.
struct ChosenPresentation {
  Application& application;
  // The launcher and the workspace that stand in front of those given: they forward to
  // them and tell in the terminal what failed (a relaunch, the support e-mail, the
  // privacy settings).
  ProcessLauncher& launcher;
  Workspace& workspace;
  // What the program tells in the terminal: in the terminal, everything; with windows,
  // on standard output, what failed and the log's name, with the first window shown.
  TerminalScreen& screen;
};

// Makes the presentation that the check chose (the check is made first when it was not)
// and puts its application, the main run loop and its picture reader in place for the
// rest of the process; in the terminal, a relaunch of the program's own bundle takes
// this process's place from then on, keeping the terminal. With windows on a host
// without a runtime folder (XDG_RUNTIME_DIR) or a session bus, Qt gets a private empty
// runtime folder while it starts, removed right after, and a session bus address that
// names none, for this process only: otherwise Qt would make a runtime folder in
// TMPDIR and run dbus-launch from PATH. `launcher` and `workspace` must live as long
// as the process. Once, at the program's top.
ChosenPresentation putChosenPresentationInPlace(ProcessLauncher& launcher, Workspace& workspace);

}  // namespace qvd::platform
