// What the tests of the launch flow share: the flow's fixed texts, unloadable settings,
// and a fixture that launches the delegate, ticks its poll and refuses or grants access.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DelegateFixture.h"
#include "Installer/AppDelegate.h"
#include "Platform/BuildSettings.h"

namespace qvd::testing_support {

inline const std::string kDashes(35, '-');
inline const std::string kMarkerFolder =
    kHome + "/Library/Application Support/" + platform::build::kBundleIdentifier;
inline const std::string kMarker = kMarkerFolder + "/installed";
inline const std::string kPrivacySettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders";

// Settings files that cannot be loaded: none, and one that is not well-formed.
struct UnloadableSettings {
  const char* name;
  const char* text;  // none: no file
};
inline const UnloadableSettings kUnloadableSettings[] = {
    {"missing", nullptr}, {"malformed", "<qvd><setting name=\"sync\" value=\"1\"></qvd>"}};

// Puts `text` as the add-in's settings file, or removes the file for none.
inline void putSettings(sandbox::Sandbox& sandbox, const char* text) {
  if (text != nullptr) {
    sandbox.writeFile(kProgram + "/Program.xml", text);
  } else {
    std::filesystem::remove(sandbox.host(kProgram + "/Program.xml"));
  }
}

// The delegate is the deriving fixture's to make.
template <class ApplicationDouble>
class LaunchFlowFixture : public DelegateFixtureWith<ApplicationDouble> {
 protected:
  using DelegateFixtureWith<ApplicationDouble>::DelegateFixtureWith;

  bool launch() {
    return this->terminates([&] { delegate->applicationDidFinishLaunching(); });
  }

  // One second passes: due timers fire; then the jobs they queued run.
  bool tick() {
    this->now += 1.0;
    this->loop.fireDueTimers();
    return this->terminates([&] { this->loop.runQueuedJobs(); });
  }

  // Refuses write access to the group container: a folder stands where the probe's
  // atomic write must put its file, which fails with a POSIX error also for root.
  void refuseAccess() { this->sandbox.writeFile(kContainer + "/.qvdinstall/keep", ""); }
  void grantAccess() {
    std::filesystem::remove_all(this->sandbox.host(kContainer + "/.qvdinstall"));
  }

  std::vector<std::string> openedURLs() const {
    std::vector<std::string> urls;
    for (const auto& url : this->workspace.openedURLs) urls.push_back(url.absoluteString());
    return urls;
  }

  std::shared_ptr<AppDelegate> delegate;
};

}  // namespace qvd::testing_support
