// Opening URLs and listing running applications.
#pragma once

#include <string>
#include <vector>

#include "Platform/Override.h"
#include "Platform/URL.h"

namespace qvd::platform {

struct RunningApplication {
  std::string bundleIdentifier;
  std::string bundlePath;  // macOS path of the application's bundle
  int processIdentifier = 0;
};

// A file URL of an application bundle starts that bundle's executable, detached;
// any other URL goes to xdg-open when the host has it. Tests record instead.
class Workspace {
 public:
  virtual ~Workspace();
  static Workspace& defaultInstance();
  static Workspace& shared() { return Shared<Workspace>::get(); }

  // Whether the URL could be handed on.
  virtual bool openURL(const URL& url) = 0;
  // The current user's running processes whose executable lies in an application
  // bundle inside the macOS view.
  virtual std::vector<RunningApplication> runningApplications() = 0;

  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier);
};

}  // namespace qvd::platform
