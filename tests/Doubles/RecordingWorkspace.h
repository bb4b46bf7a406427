// A workspace for tests: records the URLs it is asked to open and reports scripted
// running applications.
#pragma once

#include <string>
#include <vector>

#include "Platform/URL.h"
#include "Platform/Workspace.h"

namespace qvd::doubles {

// Opens nothing. `openResult` is what every openURL answers; `running` is what
// runningApplications lists. Put it in place with
// platform::ScopedOverride<platform::Workspace>.
class RecordingWorkspace : public platform::Workspace {
 public:
  bool openURL(const platform::URL& url) override {
    openedURLs.push_back(url);
    return openResult;
  }
  std::vector<platform::RunningApplication> runningApplications() override {
    ++runningApplicationsCalls;
    return running;
  }

  // Adds a running application with the identifier, as if its bundle were at `path`.
  void addRunningApplication(const std::string& bundleIdentifier,
                             const std::string& bundlePath = "/Applications/App.app") {
    running.push_back({bundleIdentifier, bundlePath, 1000 + static_cast<int>(running.size())});
  }

  std::vector<platform::URL> openedURLs;
  std::vector<platform::RunningApplication> running;
  bool openResult = true;
  int runningApplicationsCalls = 0;
};

}  // namespace qvd::doubles
