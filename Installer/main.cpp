// The installer's entry: checks its arguments and its root folder, then runs the
// shared application with the delegate and its event loop.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "Installer/AlertDialogs.h"
#include "Installer/AppDelegate.h"
#include "Installer/Services.h"
#include "Installer/Utilities.h"
#include "Platform/BuildSettings.h"
#include "Platform/FileManager.h"
#include "Platform/RootFolderCheck.h"
#include "Platform/Terminal/TerminalApplication.h"
#include "Platform/UI/Application.h"

namespace {

std::string usage() {
  return std::string(
             "Usage: qvdinstall\n"
             "\n"
             "Finishes installing the PowerPoint add-in \"Quorvale for presentations\" for the\n"
             "current user: registers its add-in files in Office's registry database, places its\n"
             "AppleScript, theme and backup folder, and starts and links its companion\n"
             "application, asking for access to Office's folder where it is missing. It takes no\n"
             "arguments. Without a display it talks in the terminal: it prints each dialog and\n"
             "reads the answer from standard input.\n"
             "\n"
             "The environment it reads:\n"
             "  QVD_ROOT            the host folder that stands for the Mac's \"/\"; it must "
             "exist.\n"
             "                      Unset, the host's \"/\", which must then have a /Users "
             "folder.\n"
             "  USER                the account; its home is /Users/<USER> inside the root.\n"
             "  QVD_SYSTEM_VERSION  the macOS version it sees (major.minor.patch), else the\n"
             "                      host's version numbers.\n"
             "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
             "                      any of them set: dialogs and the panel are windows\n"
             "                      (QT_QPA_PLATFORM picks Qt's platform); none: the terminal.\n"
             "  QVD_APPEARANCE      dark or light, for the windows.\n"
             "  PATH                where xdg-open is looked for, which opens the privacy\n"
             "                      settings and the support e-mail.\n"
             "\n"
             "Its exit status is 0 whatever happened; the last line of its log,\n"
             "~/Library/Logs/qvdinstall.log inside the root, tells how it ended, and\n"
             "~/Library/Application Support/") +
         qvd::platform::build::kBundleIdentifier + "/installed marks a finished install.\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to an output that nobody reads any more (a closed pipe) is not fatal: the
  // write fails and the installer goes on. Programs it starts get the default back.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1) {
    const std::string word = argv[1];
    const bool help = word == "--help" || word == "-h";
    if (help && argc == 2) {
      std::fputs(usage().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "qvdinstall: unknown argument \"%s\"; it takes none.\n\n%s",
                 help ? argv[2] : argv[1], usage().c_str());
    return 2;
  }
  if (const auto refusal = qvd::platform::rootFolderRefusal()) {
    std::fprintf(stderr, "qvdinstall: %s\n", refusal->c_str());
    return 1;
  }

  // The platform's shared instances, taken once for the whole flow: the application
  // (with it the presentation) first, then the services it may have put in place. The
  // log writer writes through the same file manager.
  const qvd::Services services = qvd::Services::sharedInstances();
  qvd::UtilitiesLog::Binding logBinding(services.fileManager);
  auto& application = services.application;
  const auto libraries =
      services.fileManager.urlsForDirectory(qvd::platform::SearchPathDirectory::library);
  if (!libraries.empty()) {
    // The log writer's file.
    qvd::platform::setTerminalLogFile(application, libraries.front() + "/Logs/qvdinstall.log");
  }
  qvd::AlertDialogs dialogs(services);
  auto delegate = std::make_shared<qvd::AppDelegate>(services, dialogs);
  application.setDelegate(delegate.get());
  const int status = application.run();
  application.setDelegate(nullptr);
  delegate.reset();
  (void)status;
  return 0;
}
