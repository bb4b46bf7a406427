// What the installer's windows ask of an X server before any window manager acts on it
// (a server without one): the panel's desktop and states, and the windows' icon.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"
#include "Platform/UI/Alert.h"
#include "XDesktop.h"

namespace qvd {
namespace {

using namespace testing_support;

class OnABareServer : public ::testing::Test {
 protected:
  ::testing::AssertionResult mapped(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    return XDesktop::waitFor([&] { return window.isVisible() && x.viewable(id); },
                             "the window mapped");
  }

  XDesktop& x = XDesktop::current();
  sandbox::Sandbox sandbox;
  SandboxResources resources{sandbox};
};

TEST_F(OnABareServer, ThePanelAsksToBeOnEveryDesktopAndSticky) {
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  QWidget& window = *widgetOf(*controller->panel);
  ASSERT_TRUE(mapped(window));
  const auto id = static_cast<xcb_window_t>(window.winId());
  EXPECT_EQ(x.values(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
            std::vector<std::uint32_t>{0xFFFFFFFF});
  const auto states = x.values(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
  for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
    EXPECT_NE(std::find(states.begin(), states.end(), x.atom(state)), states.end()) << state;
  }
}

// The pictures of a window's _NET_WM_ICON: width, height, then the pixels, ARGB.
std::vector<QImage> iconsOf(const std::vector<std::uint32_t>& values) {
  std::vector<QImage> icons;
  std::size_t at = 0;
  while (at + 2 <= values.size()) {
    const auto width = static_cast<int>(values[at]);
    const auto height = static_cast<int>(values[at + 1]);
    at += 2;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (width <= 0 || height <= 0 || at + count > values.size()) break;
    QImage icon(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
      std::copy_n(values.data() + at + static_cast<std::size_t>(y * width), width,
                  reinterpret_cast<std::uint32_t*>(icon.scanLine(y)));
    }
    icons.push_back(icon);
    at += count;
  }
  return icons;
}

TEST_F(OnABareServer, TheWindowsCarryTheLogoAsTheirIcon) {
  const QImage logo = QImage(QString::fromStdString(kSourceResources + "/Logo.png"))
                          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(logo.isNull());
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  controller->panel->makeKeyAndOrderFront();
  platform::Alert alert;
  alert.addButtonWithTitle("OK");
  alert.window().makeKeyAndOrderFront();
  for (QWidget* window : {widgetOf(*controller->panel), widgetOf(alert.window())}) {
    ASSERT_TRUE(mapped(*window));
    const auto icons = iconsOf(
        x.values(static_cast<xcb_window_t>(window->winId()), "_NET_WM_ICON", XCB_ATOM_CARDINAL));
    EXPECT_NE(std::find(icons.begin(), icons.end(), logo), icons.end())
        << icons.size() << " icons, none of them the logo";
  }
}

}  // namespace
}  // namespace qvd
