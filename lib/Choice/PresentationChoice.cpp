// The presentations this program can show itself in, and the choice among them: Qt
// widgets where windows can be shown or QT_QPA_PLATFORM forces them, the terminal
// otherwise (see PresentationChoice.h). Chosen once, at the first use. Both run on Qt's
// event loop and read pictures with Qt's image formats.
#include "Choice/PresentationChoice.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Override.h"
#include "Platform/Posix/BundleExecutable.h"
#include "Qt/QtApplication.h"
#include "QtBase/QtBase.h"
#include "Terminal/TerminalApplication.h"
#include "Terminal/TerminalScreen.h"
#include "UI/Application.h"
#include "UI/RunLoop.h"

namespace qvd::platform {

namespace {

std::string valueOf(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string quoted(const std::string& text) {
  std::string result = "\"";
  result += text;
  result += '"';
  return result;
}

// Whether the host's Qt has a platform plugin whose file name starts with `prefix`
// ("libqxcb", "libqwayland").
bool hostQtHasPlatformPlugin(const std::string& prefix) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(hostQtPluginFolder() + "/platforms", error)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// Why no window can be shown on the X display that DISPLAY names; none when one can.
std::optional<std::string> x11Refusal() {
  const std::string display = valueOf("DISPLAY");
  if (display.empty()) return "DISPLAY is not set";
  if (!hostQtHasPlatformPlugin("libqxcb")) return "this host's Qt has no plugin for X11";
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const int error = xcb_connection_has_error(connection);
  if (error == 0) {
    // Held open until the process ends: an X server resets when its last client leaves,
    // and for a moment then takes no connection, not even the toolkit's own.
    static xcb_connection_t* const held = connection;
    (void)held;
    return std::nullopt;
  }
  xcb_disconnect(connection);
  if (error == XCB_CONN_CLOSED_PARSE_ERR)
    return "DISPLAY is " + quoted(display) + ", not a display";
  return "DISPLAY is " + quoted(display) + ", where no X server takes a connection";
}

// Why no window can be shown on the Wayland compositor that WAYLAND_DISPLAY names (by
// default "wayland-0" in XDG_RUNTIME_DIR); none when one can.
std::optional<std::string> waylandRefusal() {
  std::string name = valueOf("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  std::string socketPath = name;
  if (name.front() != '/') {
    const std::string folder = valueOf("XDG_RUNTIME_DIR");
    if (folder.empty()) return "XDG_RUNTIME_DIR, where Wayland's socket lies, is not set";
    socketPath = folder + "/" + name;
  }
  if (!hostQtHasPlatformPlugin("libqwayland")) return "this host's Qt has no plugin for Wayland";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    return "the Wayland socket " + socketPath + " has too long a path";
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool answers =
      fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  if (answers) return std::nullopt;
  return "no Wayland compositor takes a connection at " + socketPath;
}

struct Choice {
  bool terminal = false;
  std::string platform;  // Qt's platform, when windows were not forced
  PresentationCheck check;
};

// Windows forced by QT_QPA_PLATFORM: a refusal unless one of the platforms it names
// can show them.
PresentationCheck checkForcedPlatform(const std::string& value) {
  std::vector<std::string> reasons;
  std::size_t start = 0;
  while (start <= value.size()) {
    auto end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    const std::string entry = value.substr(start, end - start);
    const std::string name = entry.substr(0, entry.find(':'));
    start = end + 1;
    if (name.empty()) continue;
    std::optional<std::string> refusal;
    if (name == "xcb") {
      refusal = x11Refusal();
    } else if (name.starts_with("wayland")) {
      refusal = waylandRefusal();
    } else if (name == "offscreen" || name.starts_with("minimal")) {
      refusal = quoted(name) + " draws its windows where nobody sees them";
    } else {
      refusal = quoted(name) + " is not a platform the installer shows windows on";
    }
    if (!refusal) return {};
    reasons.push_back(*refusal);
  }
  std::string why;
  for (std::size_t i = 0; i < reasons.size(); ++i) why += (i > 0 ? "; " : "") + reasons[i];
  if (why.empty()) why = "it names no platform";
  return {"QT_QPA_PLATFORM is " + quoted(value) + ", which forces windows, but they cannot be " +
              "shown: " + why +
              ". Use \"xcb\" with an X display or \"wayland\" with a Wayland compositor, or "
              "unset QT_QPA_PLATFORM to answer in the terminal. Nothing was done.",
          std::nullopt};
}

Choice choose() {
  const std::string forced = valueOf("QT_QPA_PLATFORM");
  if (!forced.empty()) return {false, {}, checkForcedPlatform(forced)};
  const bool x11 = !valueOf("DISPLAY").empty();
  const bool wayland = !valueOf("WAYLAND_DISPLAY").empty();
  if (!x11 && !wayland) return {true, {}, {}};
  std::vector<std::string> reasons;
  if (x11) {
    const auto refusal = x11Refusal();
    if (!refusal) return {false, "xcb", {}};
    reasons.push_back(*refusal);
  }
  if (wayland) {
    const auto refusal = waylandRefusal();
    if (!refusal) return {false, "wayland", {}};
    reasons.push_back(*refusal);
  }
  std::string why;
  for (std::size_t i = 0; i < reasons.size(); ++i) why += (i > 0 ? "; " : "") + reasons[i];
  return {true,
          {},
          {std::nullopt, "no display can be opened (" + why +
                             "), so the installer "
                             "talks in this terminal."}};
}

const Choice& choice() {
  static const Choice chosen = choose();
  return chosen;
}

// Whether the session bus can be found without starting one: libdbus takes
// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in XDG_RUNTIME_DIR, else it runs
// dbus-launch to find or start one.
bool sessionBusKnown() {
  if (!valueOf("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = valueOf("XDG_RUNTIME_DIR");
  struct stat status {};
  return !runtime.empty() && stat((runtime + "/bus").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

// The Qt application on the platform that was found to work, told to Qt only while
// the application is made: programs started later get the environment as it was. Qt
// looks for its runtime folder while it starts, and warns and makes one in TMPDIR when
// XDG_RUNTIME_DIR is unset: it then gets a private empty one for that time. Its
// accessibility looks for the session bus as soon as a window has text; where none is
// known, the bus's address names none ("disabled:", which libdbus refuses), so that
// libdbus runs no dbus-launch from PATH.
Application& windowsOn(const std::string& platform) {
  if (!sessionBusKnown()) setForThisProcessOnly("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  std::string runtime;
  if (valueOf("XDG_RUNTIME_DIR").empty()) {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "qvdinstall-runtime-XXXXXX").string();
    if (!error && mkdtemp(pattern.data()) != nullptr) {
      runtime = pattern;
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
  }
  if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  Application& application = qtApplication();
  if (!platform.empty()) unsetenv("QT_QPA_PLATFORM");
  if (!runtime.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
    rmdir(runtime.c_str());
  }
  return application;
}

// What the program tells in the terminal beside its windows: the services' failures,
// and the log's name once the first window is shown. Lives as long as the process.
class WindowsTerminal final : public QObject {
 public:
  WindowsTerminal(ProcessLauncher& launcher, Workspace& workspace)
      : launcher_(screen_, launcher), workspace_(screen_, workspace) {
    qApp->installEventFilter(this);
  }

  TerminalScreen& screen() { return screen_; }
  ProcessLauncher& launcher() { return launcher_; }
  Workspace& workspace() { return workspace_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      const auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->isWindow()) {
        screen_.nameLog();
        qApp->removeEventFilter(this);
      }
    }
    return false;
  }

 private:
  TerminalScreen screen_{stdout};
  TellingLauncher launcher_;
  TellingWorkspace workspace_;
};

}  // namespace

const PresentationCheck& checkPresentation() {
  return choice().check;
}

ChosenPresentation putChosenPresentationInPlace(ProcessLauncher& launcher, Workspace& workspace) {
  TerminalApplication* terminal = nullptr;
  if (choice().terminal) {
    // Lives as long as the process, as the run loop does.
    terminal = makeTerminalApplication(STDIN_FILENO, stdout, launcher, workspace).release();
    setInPlaceRelaunch([terminal] { return terminal->relaunchEnvironment(); });
  }
  Application& application = terminal != nullptr ? *terminal : windowsOn(choice().platform);
  putInPlace(application);
  // Made once the application has made Qt's, whose event loop drives it.
  RunLoop& runLoop = qtMainRunLoop();
  putInPlace(runLoop);
  putInPlace(qtPictureReader());
  if (terminal != nullptr) {
    return {application, terminal->launcher(), terminal->workspace(), terminal->screen()};
  }
  auto* windows = new WindowsTerminal(launcher, workspace);  // lives as long as the process
  return {application, windows->launcher(), windows->workspace(), windows->screen()};
}

}  // namespace qvd::platform
