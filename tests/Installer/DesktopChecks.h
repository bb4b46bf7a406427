// Checks that the tests on a real X server make alike, with a window manager and without.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>

#include "Installer/AlertDialogs.h"
#include "Installer/PermissionWindowController.h"
#include "PanelTestSupport.h"
#include "UI/Alert.h"
#include "XDesktop.h"

namespace qvd::testing_support {

// Brings the panel up as the flow does (ordered front before it is centred) and shows a
// dialog as prepared (ordered front before it is placed under the pointer), each waited
// for with `up`, and checks that each was first mapped where it stands once placed.
inline void expectFirstMappedWherePlaced(
    XDesktop& x, SandboxResources& resources,
    const std::function<::testing::AssertionResult(QWidget&)>& up) {
  XDesktop::MapWatch watch(x);
  auto controller = PermissionWindowController::create(resources.services(), {}, {});
  platform::Alert alert;
  AlertDialogs::composeSkipAlert(alert);
  const struct {
    const char* name;
    QWidget& window;
    std::function<void()> show;
  } windows[] = {
      {"the panel", *widgetOf(*controller->panel), [&] { bringUp(*controller->panel); }},
      {"a dialog", *widgetOf(alert.window()),
       [&] { AlertDialogs(resources.services()).prepareAlert(alert); }},
  };
  for (const auto& window : windows) {
    SCOPED_TRACE(window.name);
    window.show();
    ASSERT_TRUE(up(window.window));
    const auto id = static_cast<xcb_window_t>(window.window.winId());
    const auto mappedAt = watch.firstMappedAt(id);
    ASSERT_TRUE(mappedAt.has_value());
    EXPECT_EQ(*mappedAt, x.rectangle(id).topLeft());
  }
}

}  // namespace qvd::testing_support
