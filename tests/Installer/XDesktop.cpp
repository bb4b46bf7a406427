/*
 * Runs a private X server, and openbox on it when asked, for tests, and reads it over an xcb
 * connection of its own. The constructor makes a temporary folder and starts the server sized in
 * screen pixels. It then connects, makes an unmapped probe window and, with a window manager,
 * starts openbox and polls root properties until openbox announces itself. The property readers
 * (atom, values, text) are blocking round trips that geometry and sync helpers build on, while
 * request and tell send client messages through send. shutDown releases everything and also runs
 * when startUp throws.
 */
#include "XDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvd::testing_support {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the server, the window manager and the programs we run may take.
constexpr auto kDeadline = 30s;

// Set only through setCurrent and read by current; the desktop is not owned here.
XDesktop* currentDesktop = nullptr;

// xcb replies are malloc'd and must go to free; the wrapper frees them on every path, throws
// included. A reply discarded at once still makes its call a full round trip to the server.
template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
  return {reply, &std::free};
}

// What openbox is given: two desktops, Alt+F4 closing the focused window as in its
// usual configuration, Alt+F9 minimising it (its action Iconify, which its title bar's
// button and its window menu run), and no edge resistance, so that a moved window goes
// exactly where the pointer takes it.
constexpr const char* kOpenboxConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <desktops><number>2</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
    <keybind key="A-F9"><action name="Iconify"/></keybind>
  </keyboard>
</openbox_config>
)";

}  // namespace

XDesktop& XDesktop::current() {
  // Fails loudly instead of handing out a null desktop.
  if (currentDesktop == nullptr) throw std::logic_error("no X desktop");
  return *currentDesktop;
}

void XDesktop::setCurrent(XDesktop* desktop) {
  currentDesktop = desktop;
}

// mkdtemp replaces the trailing XXXXXX in place and creates the folder. The destructor does not
// run for a constructor that throws, so shutDown is called by hand before rethrowing.
XDesktop::XDesktop(bool windowManager, double scale) : scale_(scale) {
  std::string folder = (std::filesystem::temp_directory_path() / "qvd-desktop-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  try {
    startUp(windowManager);
  } catch (...) {
    shutDown();
    throw;
  }
}

XDesktop::~XDesktop() {
  shutDown();
}

sandbox::EnvironmentChanges XDesktop::environment() const {
  // On our display, with the configuration, cache and data folders of the desktop's
  // own folder: nothing of the host's desktop settings is read or written.
  return {{"DISPLAY", display_},
          {"XDG_CONFIG_HOME", folder_},
          {"XDG_CACHE_HOME", folder_},
          {"XDG_DATA_HOME", folder_}};
}

std::string XDesktop::said(const std::string& log) const {
  return doubles::readLog(folder_, log);
}

// Copes with a half-built desktop: the connection is null until connected. The folder is removed
// with an error code so that a failed removal never throws from the destructor.
void XDesktop::shutDown() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
  doubles::endBeside(windowManager_);
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void XDesktop::startUp(bool windowManager) {
  // The size is in screen pixels: at scale 1.5 it is "2160x1350x24".
  server_.emplace(folder_, doubles::XServer::Reset::never,
                  std::to_string(pixels(1440)) + "x" + std::to_string(pixels(900)) + "x24");
  display_ = server_->display();

  int screen = 0;
  // xcb_connect fills in the screen number of the display, and the root iterator is advanced to
  // that screen.
  connection_ = xcb_connect(display_.c_str(), &screen);
  if (xcb_connection_has_error(connection_) != 0) {
    throw std::runtime_error("cannot connect to the X server " + display_);
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  // The probe is created but never mapped; it exists only as the subject of frame-extents
  // requests.
  probe_ = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe_, root_, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
  xcb_flush(connection_);

  if (!windowManager) return;
  // The configuration is written before openbox starts, since it is read at startup.
  std::ofstream(folder_ + "/rc.xml") << kOpenboxConfiguration;
  windowManager_ = doubles::startBeside(
      {doubles::programOnPath("openbox"), "--sm-disable", "--config-file", folder_ + "/rc.xml"},
      environment(), folder_, "openbox.log");
  // Up once its check window names itself and it lists what syncWithWindowManager asks.
  const auto up = [&] {
    // The root's check window must name itself in its own _NET_SUPPORTING_WM_CHECK, so the two
    // properties have to agree.
    const auto check = rootValues("_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.size() != 1 ||
        values(check[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) != check) {
      return false;
    }
    const auto supported = rootValues("_NET_SUPPORTED", XCB_ATOM_ATOM);
    return std::find(supported.begin(), supported.end(), atom("_NET_REQUEST_FRAME_EXTENTS")) !=
           supported.end();
  };
  const auto managerDeadline = Clock::now() + kDeadline;
  while (!up()) {
    int status = 0;
    // WNOHANG returns the pid once openbox has exited. Resetting to -1 keeps shutDown from ending
    // an already reaped process and makes hasWindowManager false.
    if (waitpid(windowManager_, &status, WNOHANG) == windowManager_) {
      windowManager_ = -1;
      throw std::runtime_error("openbox ended: " + said("openbox.log"));
    }
    if (Clock::now() > managerDeadline) {
      throw std::runtime_error("openbox did not come up: " + said("openbox.log"));
    }
    std::this_thread::sleep_for(5ms);
  }
  // A first round trip, so the constructor returns only after openbox handles requests.
  syncWithWindowManager();
}

xcb_atom_t XDesktop::atom(const std::string& name) {
  // only_if_exists is 0, so the server creates a missing atom; a null reply means the connection
  // failed.
  const auto reply = owned(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  if (!reply) throw std::runtime_error("no atom " + name);
  return reply->atom;
}

std::vector<std::uint32_t> XDesktop::values(xcb_window_t window, const std::string& property,
                                            xcb_atom_t type) {
  // The length counts 32-bit units, up to 4 MiB. A reply of another type or format comes back
  // empty, which callers take as unset. The value length is in bytes, so _NET_FRAME_EXTENTS gives
  // 16 / 4 = 4 values.
  const auto reply = owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom(property), type, 0, 1 << 20),
      nullptr));
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

std::vector<std::uint32_t> XDesktop::rootValues(const std::string& property, xcb_atom_t type) {
  return values(root_, property, type);
}

std::optional<std::string> XDesktop::text(xcb_window_t window, const std::string& property) {
  // Any type is accepted, so STRING and UTF8_STRING both read. 1024 units is 4096 bytes, and
  // longer texts come back cut.
  const auto reply = owned(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
      nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

QRectF XDesktop::logical(const QRect& rect) const {
  // At scale 2, (100, 50, 300, 200) becomes (50, 25, 150, 100).
  return {rect.x() / scale_, rect.y() / scale_, rect.width() / scale_, rect.height() / scale_};
}

int XDesktop::pixels(int logical) const {
  // Rounds to the nearest: at scale 1.25, 901 gives 1126.25, then 1126.
  return static_cast<int>(std::lround(logical * scale_));
}

XDesktop::MapWatch::MapWatch(XDesktop& desktop) : desktop_(desktop) {
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Substructure notify on the root reports creation, configure, map and reparent of the root's
  // children. It replaces this connection's mask on the root.
  xcb_change_window_attributes(desktop_.connection_, desktop_.root_, XCB_CW_EVENT_MASK, &mask);
  // In force once the server has handled it.
  owned(xcb_get_input_focus_reply(desktop_.connection_, xcb_get_input_focus(desktop_.connection_),
                                  nullptr));
}

XDesktop::MapWatch::~MapWatch() {
  const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(desktop_.connection_, desktop_.root_, XCB_CW_EVENT_MASK, &none);
  // After the mask is cleared and a round trip is made, the queued events are drained. Otherwise a
  // later watch on the same connection would read them.
  owned(xcb_get_input_focus_reply(desktop_.connection_, xcb_get_input_focus(desktop_.connection_),
                                  nullptr));
  while (auto event = owned(xcb_poll_for_event(desktop_.connection_))) {
  }
}

std::optional<QPoint> XDesktop::MapWatch::firstMappedAt(xcb_window_t window) {
  // Every event the server has sent so far: a request answered after them has been.
  owned(xcb_get_input_focus_reply(desktop_.connection_, xcb_get_input_focus(desktop_.connection_),
                                  nullptr));
  // at_ follows a window's latest position, while mappedAt_ keeps the first position it had when
  // mapped and is never overwritten.
  const auto mapped = [this](xcb_window_t which) {
    if (at_.contains(which) && !mappedAt_.contains(which)) mappedAt_[which] = at_[which];
  };
  while (auto event = owned(xcb_poll_for_event(desktop_.connection_))) {
    // The events of the root window's children: their positions are the screen's.
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto* made = reinterpret_cast<const xcb_create_notify_event_t*>(event.get());
        at_[made->window] = QPoint(made->x, made->y);
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* moved = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
        // Only windows seen created since the watch began are tracked, and only positions relative
        // to the root.
        if (moved->event == desktop_.root_ && at_.contains(moved->window)) {
          at_[moved->window] = QPoint(moved->x, moved->y);
        }
        break;
      }
      case XCB_MAP_NOTIFY:
        mapped(reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window);
        break;
      // A window manager reparents a window into its frame to map it, so reparenting counts as the
      // first map.
      case XCB_REPARENT_NOTIFY:
        mapped(reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get())->window);
        break;
      default:
        break;
    }
  }
  const auto found = mappedAt_.find(window);
  if (found == mappedAt_.end()) return std::nullopt;
  return found->second;
}

bool XDesktop::viewable(xcb_window_t window) {
  const auto reply = owned(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, window), nullptr));
  // Viewable means the window and every ancestor are mapped, which a map state of mapped alone
  // does not say.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XDesktop::managed(xcb_window_t window) {
  // WM_STATE is read as 32-bit values of type WM_STATE; any such value means managed.
  return !values(window, "WM_STATE", atom("WM_STATE")).empty();
}

QRect XDesktop::rectangle(xcb_window_t window) {
  const auto geometry =
      owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  // The translated origin is the window's inside corner relative to the root. If either reply
  // fails, for instance because the window is gone, the rectangle is empty.
  const auto place = owned(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!geometry || !place) return {};
  return {place->dst_x, place->dst_y, geometry->width, geometry->height};
}

QRect XDesktop::frame(xcb_window_t window) {
  const QRect content = rectangle(window);
  // Left, right, top, bottom.
  const auto sides = values(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
  if (sides.size() != 4) return content;
  // QMargins takes left, top, right, bottom. Content (100, 120, 400, 300) with extents 1, 1, 20, 1
  // gives (99, 100, 402, 321).
  return content.marginsAdded(QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                                       static_cast<int>(sides[1]), static_cast<int>(sides[3])));
}

void XDesktop::request(xcb_window_t window, const std::string& type,
                       std::vector<std::uint32_t> data) {
  // This mask on the root reaches the window manager, which selected substructure redirect there.
  send(window, type, std::move(data), root_,
       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

void XDesktop::tell(xcb_window_t window, const std::string& type, std::vector<std::uint32_t> data) {
  // Under the X protocol, an empty mask sends the event to the client that created the destination
  // window.
  send(window, type, std::move(data), window, XCB_EVENT_MASK_NO_EVENT);
}

void XDesktop::send(xcb_window_t window, const std::string& type, std::vector<std::uint32_t> data,
                    xcb_window_t destination, std::uint32_t mask) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(type);
  // A client message carries exactly five 32-bit words, and resize pads missing words with zeros.
  data.resize(5);
  std::copy(data.begin(), data.end(), message.data.data32);
  xcb_send_event(connection_, 0, destination, mask, reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
}

void XDesktop::syncWithWindowManager() {
  if (!hasWindowManager()) {
    // Without a window manager, a round trip to the server is the only barrier there is.
    owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return;
  }
  // Deleting the extents first means that only an answer to this sync can end the wait.
  xcb_delete_property(connection_, probe_, atom("_NET_FRAME_EXTENTS"));
  const auto deadline = Clock::now() + kDeadline;
  // Starting at the clock's epoch makes the first pass send the request at once.
  auto asked = Clock::time_point();
  while (values(probe_, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL).size() != 4) {
    if (Clock::now() > deadline) throw std::runtime_error("the window manager does not answer");
    // Asked again now and then: a window manager that is starting drops what came early.
    if (Clock::now() - asked > 500ms) {
      request(probe_, "_NET_REQUEST_FRAME_EXTENTS", {});
      asked = Clock::now();
    }
    std::this_thread::sleep_for(1ms);
  }
}

void XDesktop::syncApplication() {
  // Qt's requests are ordered only within its own connection, so the flush and round trip have to
  // be made on that connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) throw std::logic_error("the application is not on X11");
  xcb_connection_t* application = x11->connection();
  xcb_flush(application);
  owned(xcb_get_input_focus_reply(application, xcb_get_input_focus(application), nullptr));
}

void XDesktop::xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {doubles::programOnPath("xdotool")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // xdotool's output goes to xdotool.log, which said reads back when it fails.
  pid_t pid = doubles::startBeside(command, environment(), folder_, "xdotool.log");
  const auto deadline = Clock::now() + kDeadline;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      // Killing and then reaping on timeout leaves no zombie process behind.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw std::runtime_error("xdotool did not end");
    }
    std::this_thread::sleep_for(1ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("xdotool failed: " + said("xdotool.log"));
  }
}

::testing::AssertionResult XDesktop::waitFor(const std::function<bool()>& condition,
                                             const std::string& what,
                                             std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!condition()) {
    if (Clock::now() > until) {
      return ::testing::AssertionFailure() << "not within " << deadline.count() << " s: " << what;
    }
    // Processing events lets the application change what condition reads, for at most 10 ms a
    // pass.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qvd::testing_support
