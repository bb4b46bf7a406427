// The installer application's delegate: the install flow.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "Installer/Dialogs.h"
#include "Installer/PermissionPanel.h"
#include "Installer/Services.h"
#include "UI/Application.h"
#include "UI/RunLoop.h"

namespace qvd {

// The one object of the installer's flow, the application's delegate. At launch it
// ends at once when the install marker exists, ends with a dialog when Office is
// missing, and otherwise checks for write access to Office's group container: granted,
// it runs the install sequence (registration of the add-ins, AppleScript, settings,
// backup folder, default theme, companion application, marker), shows the success or
// the error dialog and ends; refused, it waits, from macOS 27 with the privacy
// settings, the permission panel and a poll once a second, before with the skip
// dialog. It builds neither dialogs nor panel itself: it shows the dialogs handed in and
// owns the permission panel handed in (whose "Cancel" shows the skip dialog). It works
// through the services handed in and passes on what each step needs; the application
// (its terminate) and the main run loop (the poll) are those in place. It holds the poll
// timer; the timer's action and its jobs hold the delegate weakly, so it must be owned
// by a shared pointer. Main thread only.
class AppDelegate : public platform::ApplicationDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // `panel` is built and hidden. `services` and `dialogs` must outlive the delegate.
  AppDelegate(const Services& services, Dialogs& dialogs, std::shared_ptr<PermissionPanel> panel);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence. Returns only while the application goes on waiting (macOS 27
  // or later) or when the skip dialog returns (a relaunch that could not be started);
  // every other outcome ends the process inside it.
  void applicationDidFinishLaunching() override;

  // Whether an empty file can be written atomically into Office's group container and
  // removed again. A refusal by the operating system is silent; any other failure is
  // logged. Throws nothing.
  bool probe();

  // The poll timer while the flow polls; none before and after.
  const platform::Timer* pollTimer() const { return pollTimer_.get(); }
  // Whether an access check is under way (it stays raised once the check has ended the
  // process).
  bool busy() const { return busy_; }

  // Run when the launch ends at once because the install marker exists, just before
  // the process ends: the entry has the terminal say so. None by default.
  void setAlreadyInstalledNotice(std::function<void()> notice) {
    alreadyInstalledNotice_ = std::move(notice);
  }

 private:
  // Opens the Files and Folders pane of the privacy settings and brings the panel
  // forward.
  void openPrivacySettings();
  // Probes for write access; when it is granted, stops the poll, runs the install
  // sequence, shows its closing dialog and ends the process. Throws nothing.
  void checkAccess();
  [[noreturn]] void terminate();

  Services services_;
  Dialogs& dialogs_;
  std::shared_ptr<PermissionPanel> permissionPanel_;
  std::shared_ptr<platform::Timer> pollTimer_;
  bool busy_ = false;
  std::function<void()> alreadyInstalledNotice_;
};

}  // namespace qvd
