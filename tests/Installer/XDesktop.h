// An X server of the test program's own (Xvfb on a display it picks itself), with or
// without a window manager (openbox, configured by us), for the tests that need what
// only a real window system does: close requests, desktops, window moves and frames.
// Both end with the test program, however it ends. It also drives the pointer and the keyboard
// (xdotool) and reads the windows as the X server has them, on a connection of its own.
//
// Every wait polls with a generous deadline and fails the test when it passes. Nothing
// here assumes that the window manager or the application is done by a given time: a
// round trip to the window manager (its answer to a request, which it handles after
// every event it got before) tells when it has acted. Main thread only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Doubles/XServer.h"

namespace qvd::testing_support {

class XDesktop {
 public:
  // Starts the server, and openbox on it when `windowManager`; throws
  // std::runtime_error when either cannot be started or does not come up. Its screen is
  // 1440 x 900 of the application's logical pixels at Qt's scale `scale` (the screen's
  // pixels are `scale` times as many each way).
  explicit XDesktop(bool windowManager, double scale = 1);
  // Ends openbox and the server and removes what they left.
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // The one of the test program, made by its entry.
  static XDesktop& current();
  static void setCurrent(XDesktop* desktop);

  const std::string& display() const { return display_; }  // ":N"
  xcb_window_t root() const { return root_; }
  bool hasWindowManager() const { return windowManager_ != -1; }
  // Qt's scale: the screen's pixels (all that the X server tells) per logical pixel.
  double scale() const { return scale_; }
  // A rectangle of the screen's pixels in logical pixels, and a length the other way.
  QRectF logical(const QRect& rect) const;
  int pixels(int logical) const;

  // Properties as the server has them: 32-bit values of a type (CARDINAL, ATOM, ...).
  xcb_atom_t atom(const std::string& name);
  std::vector<std::uint32_t> values(xcb_window_t window, const std::string& property,
                                    xcb_atom_t type);
  std::vector<std::uint32_t> rootValues(const std::string& property, xcb_atom_t type);
  // A property of 8-bit values (a text) of any type; none when it is not set.
  std::optional<std::string> text(xcb_window_t window, const std::string& property);
  // Whether a window and all its ancestors are mapped.
  bool viewable(xcb_window_t window);
  // Whether the window manager manages the window (it has put WM_STATE on it).
  bool managed(xcb_window_t window);
  // The window's rectangle on the screen, and with the frame the window manager says
  // it draws around it (_NET_FRAME_EXTENTS; none said, none counted).
  QRect rectangle(xcb_window_t window);
  QRect frame(xcb_window_t window);

  // Sends a client message of `type` about `window`: to the root window, as the EWMH
  // asks of requests to the window manager, or to the window itself.
  void request(xcb_window_t window, const std::string& type, std::vector<std::uint32_t> data);
  void tell(xcb_window_t window, const std::string& type, std::vector<std::uint32_t> data);

  // Returns once the window manager has handled everything the server gave it before:
  // it answers a request about a window of ours, after all its earlier events.
  void syncWithWindowManager();
  // Returns once the server has handled every request the application (Qt) has made.
  static void syncApplication();

  // Runs xdotool with these arguments and waits for it.
  void xdotool(const std::vector<std::string>& arguments);

  // Where windows stand until the window system first maps them: every window made on
  // the screen from the watch's start on, at the position it had when it was mapped, or
  // put in a window manager's frame to be mapped (the screen's pixels).
  class MapWatch {
   public:
    explicit MapWatch(XDesktop& desktop);
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    // None while it has not been mapped (or was made before the watch).
    std::optional<QPoint> firstMappedAt(xcb_window_t window);

   private:
    XDesktop& desktop_;
    std::map<xcb_window_t, QPoint> at_;
    std::map<xcb_window_t, QPoint> mappedAt_;
  };

  // Lets the application run until `condition` holds; fails when the deadline passes.
  static ::testing::AssertionResult waitFor(
      const std::function<bool()>& condition, const std::string& what,
      std::chrono::seconds deadline = std::chrono::seconds(30));

 private:
  void startUp(bool windowManager);
  void shutDown();
  // Sends a client message of `type` about `window` to `destination`, for `mask`.
  void send(xcb_window_t window, const std::string& type, std::vector<std::uint32_t> data,
            xcb_window_t destination, std::uint32_t mask);
  // The environment of the programs we start on the desktop.
  sandbox::EnvironmentChanges environment() const;
  // What a program we started wrote to its log.
  std::string said(const std::string& log) const;

  std::string folder_;
  double scale_ = 1;
  std::optional<doubles::XServer> server_;
  pid_t windowManager_ = -1;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t probe_ = 0;  // ours, unmapped: what syncWithWindowManager asks about
};

}  // namespace qvd::testing_support
