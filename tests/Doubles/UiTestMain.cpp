// Entry of the tests that show windows: Qt's offscreen platform with two screens side
// by side (the primary one 1440 x 900 at the left, a second one 1280 x 1024 at its
// right, tops aligned), in the light appearance, in a folder of their own with a
// sandbox root and a temporary folder (see TestMain.cpp), with Qt's presentation in
// place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QString>
#include <cstdio>
#include <fstream>
#include <string>

#include "ProcessFolder.h"
#include "QtPresentation.h"

namespace {

// Qt's notes that the offscreen platform cannot raise windows or size hints carry
// nothing for these tests; everything else Qt says is shown.
void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("This plugin does not support")) ||
      message.contains(QLatin1String("XDG_RUNTIME_DIR"))) {
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(filterMessages);
  ::testing::InitGoogleTest(&argc, argv);
  const std::string folder = qvd::test::makeProcessFolder();
  if (folder.empty()) return 2;
  const std::string screens = folder + "/screens.json";
  std::ofstream(screens)
      << R"({"screens": [)"
         R"({"name": "primary", "x": 0, "y": 0, "width": 1440, "height": 900},)"
         R"({"name": "second", "x": 1440, "y": 0, "width": 1280, "height": 1024})"
         R"(]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
  unsetenv("QVD_APPEARANCE");
  // Qt's runtime folder, which it would otherwise make in the temporary folder.
  const std::string runtime = folder + "/runtime";
  if (mkdir(runtime.c_str(), 0700) != 0) return 2;
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int qtArgc = 1;
  char name[] = "qvd-tests";
  char* qtArgv[] = {name, nullptr};
  QApplication application(qtArgc, qtArgv);
  qvd::doubles::putQtPresentationInPlace();
  const int result = RUN_ALL_TESTS();
  if (!qvd::test::reportLeftovers(argv[0]).empty()) return 1;
  return result;
}
