// What the windows need of X11 that Qt 6.4 does not hand to the window system: a window
// on every desktop, the functions a window manager may offer for a window, the
// application's name as the window's class, and the frame a window manager is going to
// give a window before it is shown. All talk to the X server on Qt's own connection (Qt's
// xcb platform); on any other platform (Wayland, offscreen) there is no connection and
// they do nothing. Main thread only.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QtPrivate.h"

namespace qvd::platform::qt {

namespace {

using namespace std::chrono_literals;

// How long a window manager may take to tell the frame it is going to draw. A window
// manager that claims the request and never answers delays the window by this much
// once; the window is then placed by its content.
constexpr auto kFrameExtentsWait = 2s;

xcb_connection_t* connection() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (application == nullptr) return nullptr;
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPointer<Reply> owned(Reply* reply) {
  return ReplyPointer<Reply>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
  const auto reply = owned(xcb_intern_atom_reply(
      x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

// The 32-bit values of a window's property of the given type; empty when it is not set.
std::vector<std::uint32_t> values(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t type) {
  const auto reply = owned(
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, type, 0, 1024), nullptr));
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

xcb_window_t rootOf(xcb_connection_t* x, xcb_window_t window) {
  const auto reply = owned(xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr));
  if (!reply) return XCB_WINDOW_NONE;
  return reply->root;
}

// Whether a window manager runs that says it handles `feature`: its check window is
// there and names itself (a window manager that has ended leaves its list behind).
bool windowManagerSupports(xcb_connection_t* x, xcb_window_t root, xcb_atom_t feature) {
  const xcb_atom_t check = atom(x, "_NET_SUPPORTING_WM_CHECK");
  const auto manager = values(x, root, check, XCB_ATOM_WINDOW);
  if (manager.size() != 1 || values(x, manager[0], check, XCB_ATOM_WINDOW) != manager) {
    return false;
  }
  const auto supported = values(x, root, atom(x, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), feature) != supported.end();
}

}  // namespace

bool onX11() {
  return connection() != nullptr;
}

void joinAllDesktops(QWidget& window) {
  xcb_connection_t* x = connection();
  if (x == nullptr || window.isVisible()) return;
  // The native window, made now if it is not there yet; Qt keeps what is set on it and
  // adds its own states to these when it maps the window.
  const auto id = static_cast<xcb_window_t>(window.winId());
  const std::uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, atom(x, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                      32, 1, &allDesktops);
  const xcb_atom_t stateProperty = atom(x, "_NET_WM_STATE");
  const xcb_atom_t sticky = atom(x, "_NET_WM_STATE_STICKY");
  auto states = values(x, id, stateProperty, XCB_ATOM_ATOM);
  if (std::find(states.begin(), states.end(), sticky) == states.end()) states.push_back(sticky);
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, stateProperty, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
  xcb_flush(x);
}

void declareFunctions(QWidget& window, const WindowFunctions& functions) {
  xcb_connection_t* x = connection();
  if (x == nullptr || window.isVisible()) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  // Motif's hints: flags, functions, decorations, input mode, status. The decorations Qt
  // chose stay; the functions are stated (flag 1), each one that is not named withheld.
  constexpr std::uint32_t kFunctionsStated = 1;
  constexpr std::uint32_t kResize = 2;
  constexpr std::uint32_t kMove = 4;
  constexpr std::uint32_t kMinimise = 8;
  constexpr std::uint32_t kMaximise = 16;
  constexpr std::uint32_t kClose = 32;
  const xcb_atom_t hints = atom(x, "_MOTIF_WM_HINTS");
  auto data = values(x, id, hints, hints);
  data.resize(5, 0);
  data[0] |= kFunctionsStated;
  data[1] = kMove | (functions.resize ? kResize | kMaximise : 0U) |
            (functions.minimise ? kMinimise : 0U) | (functions.close ? kClose : 0U);
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, hints, hints, 32,
                      static_cast<std::uint32_t>(data.size()), data.data());
  xcb_flush(x);
}

void nameClass(QWidget& window, const QString& name) {
  xcb_connection_t* x = connection();
  if (x == nullptr || window.isVisible()) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  // WM_CLASS: the instance's name, then the class's, each ended by a zero byte. The
  // instance's is Qt's (the program's, or what the environment names); the class is the
  // application's.
  const auto reply = owned(xcb_get_property_reply(
      x, xcb_get_property(x, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024), nullptr));
  QByteArray instance;
  if (reply && reply->format == 8) {
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    instance = QByteArray(
        text, static_cast<int>(strnlen(
                  text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))));
  }
  if (instance.isEmpty()) instance = QCoreApplication::applicationName().toLocal8Bit();
  const QByteArray value = instance + '\0' + name.toLocal8Bit() + '\0';
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(value.size()), value.constData());
  xcb_flush(x);
}

std::optional<QMargins> expectedFrameExtents(QWidget& window) {
  xcb_connection_t* x = connection();
  if (x == nullptr) return std::nullopt;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = rootOf(x, id);
  const xcb_atom_t request = atom(x, "_NET_REQUEST_FRAME_EXTENTS");
  if (root == XCB_WINDOW_NONE || !windowManagerSupports(x, root, request)) return std::nullopt;
  // An earlier answer may no longer hold: clear it, ask, and wait for the new one.
  const xcb_atom_t extents = atom(x, "_NET_FRAME_EXTENTS");
  xcb_delete_property(x, id, extents);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = request;
  const auto ask = [&] {
    xcb_send_event(x, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x);
  };
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kFrameExtentsWait;
  auto asked = Clock::now();
  ask();
  while (true) {
    // Left, right, top, bottom, in the screen's pixels; the window's are logical ones.
    const auto sides = values(x, id, extents, XCB_ATOM_CARDINAL);
    if (sides.size() == 4) {
      const double ratio = window.devicePixelRatioF();
      const auto logical = [ratio](std::uint32_t side) {
        return static_cast<int>(std::lround(side / ratio));
      };
      return QMargins(logical(sides[0]), logical(sides[2]), logical(sides[1]), logical(sides[3]));
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Asked again now and then: a window manager that is starting drops what came early.
    if (Clock::now() - asked >= 500ms) {
      ask();
      asked = Clock::now();
    }
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace qvd::platform::qt
