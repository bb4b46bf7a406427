// Entry of the tests that show windows on a real X server: an X server of their own
// (Xvfb), with openbox on it when QVD_WINDOW_MANAGER is 1, and Qt's xcb platform on it
// (at the scale QT_SCALE_FACTOR gives, on a screen as much larger), in the light
// appearance, without a session bus, in a folder of their own with a sandbox root, a
// temporary folder that must be left empty and Qt's runtime folder (see UiTestMain.cpp),
// and with Qt's presentation in place. Listing the tests starts nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Doubles/ProcessFolder.h"
#include "Doubles/QtPresentation.h"
#include "XDesktop.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const std::string folder = qvd::test::makeProcessFolder();
  if (folder.empty()) return 2;
  // Qt's runtime folder, which it would otherwise make in the temporary folder.
  const std::string runtime = folder + "/runtime";
  if (mkdir(runtime.c_str(), 0700) != 0) return 2;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  // Qt's scale, when the environment gives one: the screen is that much larger.
  const char* scaleFactor = std::getenv("QT_SCALE_FACTOR");
  const double scale = scaleFactor != nullptr ? std::atof(scaleFactor) : 1;
  if (!(scale >= 1 && scale <= 4)) {
    std::fprintf(stderr, "QT_SCALE_FACTOR must be a number from 1 to 4\n");
    return 2;
  }
  std::unique_ptr<qvd::testing_support::XDesktop> desktop;
  try {
    desktop = std::make_unique<qvd::testing_support::XDesktop>(QVD_WINDOW_MANAGER != 0, scale);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "no X server for the tests: %s\n", error.what());
    return 1;
  }
  qvd::testing_support::XDesktop::setCurrent(desktop.get());

  setenv("DISPLAY", desktop->display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("WAYLAND_DISPLAY");
  // The desktop has no session bus; without an address Qt would have one looked up
  // through the X server (D-Bus's autolaunch), which leaks in D-Bus's library.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  unsetenv("QVD_APPEARANCE");
  int result = 0;
  {
    int qtArgc = 1;
    char name[] = "qvd-desktop-tests";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    qvd::doubles::putQtPresentationInPlace();
    result = RUN_ALL_TESTS();
  }
  qvd::testing_support::XDesktop::setCurrent(nullptr);
  desktop.reset();
  if (!qvd::test::reportLeftovers(argv[0]).empty()) return 1;
  return result;
}
