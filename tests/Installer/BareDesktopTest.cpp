// What the installer's windows ask of an X server before any window manager acts on it
// (a server without one): the panel's desktop and states, where a dialog opened from it
// goes, the functions a window manager may offer, where the windows are first mapped,
// and the windows' icon and names.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DesktopChecks.h"
#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"
#include "Platform/BuildSettings.h"
#include "UI/Alert.h"
#include "XDesktop.h"

namespace qvd {
namespace {

using namespace testing_support;

// Each test gets a sandbox of its own and resources built from it. `x` is the X server shared by
// all the tests. With no window manager, a window is only ever mapped, never framed, so `mapped`
// waits for that alone.
class OnABareServer : public ::testing::Test {
 protected:
  ::testing::AssertionResult mapped(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Waits until both Qt and the server count the window as shown. Qt may call a widget visible
    // before its map has reached the server.
    return XDesktop::waitFor([&] { return window.isVisible() && x.viewable(id); },
                             "the window mapped");
  }

  XDesktop& x = XDesktop::current();
  // Declared before `resources`, which is built from it, so the sandbox is constructed first and
  // destroyed last.
  sandbox::Sandbox sandbox;
  SandboxResources resources{sandbox};
};

// Whether a window asks for a state (_NET_WM_STATE_...).
bool hasState(XDesktop& x, xcb_window_t id, const char* state) {
  // _NET_WM_STATE holds a list of atoms. The state's name is turned into its atom and searched for
  // in that list.
  const auto states = x.values(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
  return std::find(states.begin(), states.end(), x.atom(state)) != states.end();
}

TEST_F(OnABareServer, ThePanelAsksToBeOnEveryDesktopAndSticky) {
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  controller->panel->center();
  controller->panel->makeKeyAndOrderFront();
  QWidget& window = *widgetOf(*controller->panel);
  ASSERT_TRUE(mapped(window));
  const auto id = static_cast<xcb_window_t>(window.winId());
  // 0xFFFFFFFF is the EWMH value for "all desktops", so the panel is pinned rather than put on
  // desktop 0.
  EXPECT_EQ(x.values(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
            std::vector<std::uint32_t>{0xFFFFFFFF});
  // Both states are required, and the streamed name tells which one is missing.
  for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
    EXPECT_TRUE(hasState(x, id, state)) << state;
  }
}

TEST_F(OnABareServer, ADialogOpenedWhileThePanelIsUpIsItsTransientOnEveryDesktop) {
  // Before the panel is up, a dialog is a window of its own.
  platform::Alert before;
  AlertDialogs::composeErrorAlert(before);
  AlertDialogs(resources.services()).prepareAlert(before);
  ASSERT_TRUE(mapped(*widgetOf(before.window())));
  const auto beforeId = static_cast<xcb_window_t>(widgetOf(before.window())->winId());
  // No _NET_WM_DESKTOP at all: a dialog shown while no panel is up asks for no desktop of its own.
  EXPECT_TRUE(x.values(beforeId, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL).empty());

  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  bringUp(*controller->panel);
  ASSERT_TRUE(mapped(*widgetOf(*controller->panel)));
  const auto panel = static_cast<xcb_window_t>(widgetOf(*controller->panel)->winId());
  platform::Alert alert;
  AlertDialogs::composeSkipAlert(alert);
  AlertDialogs(resources.services()).prepareAlert(alert);
  ASSERT_TRUE(mapped(*widgetOf(alert.window())));
  const auto id = static_cast<xcb_window_t>(widgetOf(alert.window())->winId());
  // The dialog names the panel's X window, taken just above, as the window it is transient for.
  EXPECT_EQ(x.values(id, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW), std::vector<std::uint32_t>{panel});
  EXPECT_EQ(x.values(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL),
            std::vector<std::uint32_t>{0xFFFFFFFF});
  EXPECT_TRUE(hasState(x, id, "_NET_WM_STATE_STICKY"));
}

TEST_F(OnABareServer, TheWindowsOfferAWindowManagerOnlyTheirOwnFunctions) {
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  platform::Alert alert;
  AlertDialogs::composeSkipAlert(alert);
  // A window with every style bit set, shown for contrast with the panel and the dialog, which
  // offer less.
  platform::Window window(platform::makeRect(100, 100, 300, 200),
                          platform::kWindowStyleMaskTitled | platform::kWindowStyleMaskClosable |
                              platform::kWindowStyleMaskMiniaturizable |
                              platform::kWindowStyleMaskResizable,
                          platform::BackingStoreType::buffered, false);
  // Motif's hints: its functions are stated (flag 1): move 4, and resize 2 with maximise
  // 16, minimise 8 and close 32 only where the window has the style.
  const struct {
    const char* name;
    QWidget& widget;
    std::function<void()> show;
    std::uint32_t functions;
  } windows[] = {
      {"the panel", *widgetOf(*controller->panel), [&] { bringUp(*controller->panel); }, 4},
      {"a dialog", *widgetOf(alert.window()),
       [&] { AlertDialogs(resources.services()).prepareAlert(alert); }, 4},
      {"a window that may be closed, minimised and resized", *widgetOf(window),
       [&] { window.makeKeyAndOrderFront(); }, 4 | 2 | 16 | 8 | 32},
  };
  for (const auto& shown : windows) {
    SCOPED_TRACE(shown.name);
    shown.show();
    ASSERT_TRUE(mapped(shown.widget));
    const auto id = static_cast<xcb_window_t>(shown.widget.winId());
    // The _MOTIF_WM_HINTS property's type is its own atom, not a predefined one.
    const auto hints = x.values(id, "_MOTIF_WM_HINTS", x.atom("_MOTIF_WM_HINTS"));
    // At least the flags, functions and decorations words must be there before the functions are
    // read.
    ASSERT_GE(hints.size(), 3u);
    // Without bit 1 of the flags, a window manager ignores the functions word.
    EXPECT_EQ(hints[0] & 1, 1u) << "functions stated";
    // The match is exact. The panel and the dialog give 4 (move only); the third window gives
    // 4|2|16|8|32 = 62.
    EXPECT_EQ(hints[1], shown.functions);
  }
}

TEST_F(OnABareServer, AWindowIsFirstMappedWhereItIsPlaced) {
  // The same check as on a managed desktop, but here a window only needs to be mapped.
  expectFirstMappedWherePlaced(x, resources, [this](QWidget& window) { return mapped(window); });
}

TEST_F(OnABareServer, EveryWindowCarriesTheApplicationsName) {
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  bringUp(*controller->panel);
  platform::Alert alert;
  AlertDialogs::composeErrorAlert(alert);
  AlertDialogs(resources.services()).prepareAlert(alert);
  const std::string name = platform::build::kBundleName;
  for (QWidget* window : {widgetOf(*controller->panel), widgetOf(alert.window())}) {
    ASSERT_TRUE(mapped(*window));
    const auto id = static_cast<xcb_window_t>(window->winId());
    EXPECT_EQ(x.text(id, "_NET_WM_NAME"), name);
    EXPECT_EQ(x.text(id, "WM_NAME"), name);
    // WM_CLASS: the instance's name, then the class's, each ended by a zero byte.
    const std::string windowClass = x.text(id, "WM_CLASS").value_or("");
    // WM_CLASS must end "\0<name>\0", so the class name is the bundle name, e.g. "inst\0Name\0".
    // The instance name before it is not checked.
    EXPECT_TRUE(windowClass.ends_with('\0' + name + '\0')) << windowClass;
  }
}

// The pictures of a window's _NET_WM_ICON: width, height, then the pixels, ARGB.
std::vector<QImage> iconsOf(const std::vector<std::uint32_t>& values) {
  std::vector<QImage> icons;
  std::size_t at = 0;
  // Each entry needs its two header words. A trailing single word is ignored.
  while (at + 2 <= values.size()) {
    const auto width = static_cast<int>(values[at]);
    const auto height = static_cast<int>(values[at + 1]);
    at += 2;
    // Width times height is multiplied as size_t so that large header values cannot overflow int.
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Stops at the first bad entry: a size of zero or less, or pixels running past the end. Icons
    // already read are kept. For example, {2,1,p,q,3,3,r} gives one 2×1 icon, then stops, because
    // the 3×3 entry needs 9 pixels.
    if (width <= 0 || height <= 0 || at + count > values.size()) break;
    QImage icon(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
      // Row y of the entry starts y*width words after its first pixel and is copied into that
      // row's scan line.
      std::copy_n(values.data() + at + static_cast<std::size_t>(y * width), width,
                  reinterpret_cast<std::uint32_t*>(icon.scanLine(y)));
    }
    icons.push_back(icon);
    at += count;
  }
  return icons;
}

TEST_F(OnABareServer, TheWindowsCarryTheLogoAsTheirIcon) {
  // Converted to ARGB32, the format `iconsOf` builds its icons in, so the two can be compared for
  // equality.
  const QImage logo = QImage(QString::fromStdString(kSourceResources + "/Logo.png"))
                          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(logo.isNull());
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  // Here the windows are shown directly, not through `bringUp` or `prepareAlert`, so the icon does
  // not depend on those paths.
  controller->panel->makeKeyAndOrderFront();
  platform::Alert alert;
  alert.addButtonWithTitle("OK");
  alert.window().makeKeyAndOrderFront();
  for (QWidget* window : {widgetOf(*controller->panel), widgetOf(alert.window())}) {
    ASSERT_TRUE(mapped(*window));
    const auto icons = iconsOf(
        x.values(static_cast<xcb_window_t>(window->winId()), "_NET_WM_ICON", XCB_ATOM_CARDINAL));
    // The logo only has to be one of the sizes the window offers.
    EXPECT_NE(std::find(icons.begin(), icons.end(), logo), icons.end())
        << icons.size() << " icons, none of them the logo";
  }
}

}  // namespace
}  // namespace qvd
