// The installer application's delegate: the owner of the install steps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/FileManager.h"
#include "Platform/ProcessInfo.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/RunLoop.h"
#include "Platform/Workspace.h"
#include "Platform/XMLDocument.h"

namespace qvd {

class PermissionWindowController;

// Makes the next isMacOS27OrLater ask the system again. For tests only.
void forgetSystemVersionFlagForTesting();

// The one object of the installer's flow, the application's delegate. At launch it
// ends at once when the install marker exists, ends with a dialog when Office is
// missing, and otherwise checks for write access to Office's group container: granted,
// it runs the install sequence (registration of the add-ins, AppleScript, settings,
// backup folder, default theme, companion application, marker), shows the success or
// the error dialog and ends; refused, it waits, from macOS 27 with the privacy
// settings, the permission panel and a poll once a second, before with the skip
// dialog. It takes its file manager, workspace and process info by injection (by
// default the shared instances) and hands them on to the registration and placement
// steps; it works through the shared application, run loop and process launcher. It owns the
// permission panel's controller and holds the poll timer; the timer's action and its jobs hold the
// delegate weakly, so it must be owned by a shared pointer. Main thread only. Tests reach the
// private parts of its flow through AppDelegateTestAccess.
class AppDelegate : public platform::ApplicationDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // The platform services the delegate works through. They must outlive it.
  struct Services {
    platform::FileManager& fileManager = platform::FileManager::shared();
    platform::Workspace& workspace = platform::Workspace::shared();
    platform::ProcessInfo& processInfo = platform::ProcessInfo::shared();
  };

  // Builds the permission panel's controller, whose panel stays hidden.
  AppDelegate() : AppDelegate(Services{}) {}
  explicit AppDelegate(const Services& services);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Whether the running system is macOS 27.0.0 or later, asked of the shared process
  // info on first use and never again.
  static bool isMacOS27OrLater();

  // The launch sequence. Returns only while the application goes on waiting (macOS 27
  // or later) or when a relaunch could not be started; every other outcome ends the
  // process inside it.
  void applicationDidFinishLaunching() override;

  // The skip dialog: "Skip for now" ends the process; "Try again" returns from macOS 27
  // on and relaunches the application before.
  static void showSkipAlert();

  // Run when the launch ends at once because the install marker exists, just before
  // the process ends: the entry has the terminal say so. None by default.
  void setAlreadyInstalledNotice(std::function<void()> notice) {
    alreadyInstalledNotice_ = std::move(notice);
  }

 private:
  friend class AppDelegateTestAccess;

  // Opens the Files and Folders pane of the privacy settings and brings the panel
  // forward.
  void openPrivacySettings();
  // Probes for write access; when it is granted, stops the poll, runs the install
  // sequence, shows its closing dialog and ends the process. Throws nothing.
  void checkAccess();
  // Whether an empty file can be written atomically into Office's group container and
  // removed again. A refusal by the operating system is silent; any other failure is
  // logged. Throws nothing.
  bool probe();

  // Activates the application and places the dialog's window on the screen under the
  // pointer, centred across and 15 % of that screen's height above its middle.
  static void prepareAlert(platform::Alert& alert);
  void showPowerPointNotInstalledAlert();
  void showSuccessAlert();
  // `text` (the error's) goes only into the support e-mail that "Help" opens.
  void showErrorAlert(const std::string& text);
  // Starts "/usr/bin/open" with the application's bundle and ends the process; logs a
  // start that fails and returns.
  static void restartApplication();

  Services services_;
  std::shared_ptr<PermissionWindowController> permissionWindowController_;
  std::shared_ptr<platform::Timer> pollTimer_;
  bool busy_ = false;
  std::function<void()> alreadyInstalledNotice_;
};

}  // namespace qvd
