// The installer's entry: checks its arguments, its root folder and the presentation,
// puts the presentation chosen in place, builds the hand-in of services from the
// platform's shared instances (the one place that takes them) and the launcher and
// workspace the presentation stands in front of, binds the layers below to it, makes
// the dialogs and the permission panel, and runs the application with the delegate and
// its event loop.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "Choice/PresentationChoice.h"
#include "Helpers/LogWriter.h"
#include "Installer/AlertDialogs.h"
#include "Installer/AppDelegate.h"
#include "Installer/PermissionWindowController.h"
#include "Installer/Services.h"
#include "InstallerSteps/SentinelHelper.h"
#include "Platform/BuildSettings.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Platform/ProcessInfo.h"
#include "Platform/RootFolderCheck.h"
#include "Platform/Task.h"
#include "Platform/Workspace.h"
#include "Terminal/TerminalScreen.h"
#include "UI/Application.h"
#include "UI/Graphics.h"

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
             "  QVD_SYSTEM_VERSION  the macOS version it sees (major.minor.patch; 27 and 27.0\n"
             "                      are 27.0.0), else the host's version numbers.\n"
             "  DISPLAY, WAYLAND_DISPLAY\n"
             "                      a display that answers: dialogs and the panel are windows;\n"
             "                      none, or none that answers: the terminal.\n"
             "  QT_QPA_PLATFORM     xcb or wayland: windows, or a refusal to start where\n"
             "                      they cannot be shown.\n"
             "  QVD_APPEARANCE      dark or light (in any case); else the default, light\n"
             "                      in the terminal and Qt's palette with windows.\n"
             "  PATH                where xdg-open is looked for, which opens the privacy\n"
             "                      settings and the support e-mail.\n"
             "\n"
             "Its exit status is 0 whatever happened, unless a signal ends it (a shell then\n"
             "shows 128 and the signal's number: 130 after Ctrl-C, 143 after SIGTERM); the\n"
             "last line of its log,\n") +
         qvd::LogWriter::path("~/Library") +
         " inside the root, tells how it ended, and\n"
         "~/Library/Application Support/" +
         qvd::platform::build::kBundleIdentifier + "/installed marks a finished install.\n";
}

// A macOS path, and its host path where that differs.
std::string withHostPath(const std::string& macPath) {
  const auto host = qvd::platform::resolveInRoot(macPath);
  if (host.error != 0 || host.path == macPath) return macPath;
  return macPath + " (on this host " + host.path + ")";
}

// What only the terminal tells: that the marker ended the start at once, and the
// log's entries that could not be written, with why (on standard error).
void tellInTerminal(qvd::platform::Application& application,
                    qvd::platform::FileManager& fileManager, qvd::AppDelegate& delegate) {
  using qvd::platform::TextStream;
  delegate.setAlreadyInstalledNotice([&application, &fileManager] {
    const auto marker = qvd::SentinelHelper::path(fileManager);
    if (!marker) return;
    application.tell(
        "Quorvale for presentations is already installed for this user; to install it again, "
        "remove the marker " +
        withHostPath(*marker) + ".");
  });
  // Why the log takes no entry is said once (and again when the cause changes).
  qvd::LogWriter::setFailureHook([&application, told = std::string()](
                                     const std::string& entry, const std::string& cause) mutable {
    if (!cause.empty() && cause != told) {
      told = cause;
      application.tell(
          "qvdinstall: the log cannot be written, so its entries are shown here: " + cause,
          TextStream::errors);
    }
    application.tell("qvdinstall: not written to the log: " + entry, TextStream::errors);
  });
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
  // Absolute and canonical from here on, for this installer and the one it relaunches.
  qvd::platform::makeRootFolderCanonical();
  for (const auto& warning :
       {qvd::platform::accountNameWarning(), qvd::platform::appearanceChoiceWarning()}) {
    if (warning) std::fprintf(stderr, "qvdinstall: %s\n", warning->c_str());
  }
  const auto& presentation = qvd::platform::checkPresentation();
  if (presentation.refusal) {
    std::fprintf(stderr, "qvdinstall: %s\n", presentation.refusal->c_str());
    return 1;
  }
  if (presentation.fallback) {
    std::fprintf(stderr, "qvdinstall: %s\n", presentation.fallback->c_str());
  }

  // The presentation, put in place once for the whole process; the platform's shared
  // instances, taken once for the whole flow, with the launcher and workspace that the
  // presentation stands in front of. The log writer, the log's dates, the registry's
  // write times and the environment expansion go through the same services.
  namespace platform = qvd::platform;
  const platform::ChosenPresentation chosen = platform::putChosenPresentationInPlace(
      platform::ProcessLauncher::shared(), platform::Workspace::shared());
  const qvd::Services services{.fileManager = platform::FileManager::shared(),
                               .workspace = chosen.workspace,
                               .processInfo = platform::ProcessInfo::shared(),
                               .bundle = platform::Bundle::main(),
                               .launcher = chosen.launcher,
                               .clock = platform::Clock::shared()};
  const qvd::ServicesBinding binding(services);
  platform::Application& application = chosen.application;
  application.setApplicationIconImage(
      platform::Image::named("Logo", services.bundle, services.fileManager));
  const auto libraries =
      services.fileManager.urlsForDirectory(platform::SearchPathDirectory::library);
  if (!libraries.empty()) {
    // The log writer's file.
    chosen.screen.setLogFile(qvd::LogWriter::path(libraries.front()));
  }
  qvd::AlertDialogs dialogs(services);
  auto delegate = std::make_shared<qvd::AppDelegate>(
      services, dialogs, qvd::PermissionWindowController::create(services, dialogs));
  tellInTerminal(application, services.fileManager, *delegate);
  application.setDelegate(delegate.get());
  const int status = application.run();
  application.setDelegate(nullptr);
  delegate.reset();
  (void)status;
  return 0;
}
