// A fixture for tests of the delegate's flow: a sandbox with the bundle's resources, a
// system of the version given, and a recording workspace, a scripted application and a
// recording process launcher in place.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Installer/AppDelegate.h"
#include "Doubles/FixedProcessInfo.h"
#include "Doubles/RecordingLauncher.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ScriptedApplication.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"

namespace qvd::testing_support {

class DelegateFixture : public ::testing::Test {
 protected:
  explicit DelegateFixture(platform::OperatingSystemVersion version = {27, 0, 0},
                           sandbox::SandboxOptions options = {})
      : sandbox(std::move(options)), system(version) {
    // The sandbox's account and temporary folder, for the registry's path expansion.
    system.environmentVariables = platform::ProcessInfo::defaultInstance().environment();
    forgetSystemVersionFlagForTesting();
  }
  ~DelegateFixture() override { forgetSystemVersionFlagForTesting(); }

  std::shared_ptr<AppDelegate> makeDelegate(platform::FileManager& fileManager) {
    return std::make_shared<AppDelegate>(
        AppDelegate::Services{fileManager, workspace, platform::ProcessInfo::shared()});
  }

  // Runs `step`; true when it ended the process.
  static bool terminates(const std::function<void()>& step) {
    try {
      step();
    } catch (const doubles::Terminated&) {
      return true;
    }
    return false;
  }

  sandbox::Sandbox sandbox;
  SandboxResources resources{sandbox};
  doubles::FixedProcessInfo system;
  platform::ScopedOverride<platform::ProcessInfo> systemInPlace{system};
  doubles::RecordingWorkspace workspace;
  platform::ScopedOverride<platform::Workspace> workspaceInPlace{workspace};
  doubles::ScriptedApplication application;
  platform::ScopedOverride<platform::Application> applicationInPlace{application};
  doubles::RecordingLauncher launcher;
  platform::ScopedOverride<platform::ProcessLauncher> launcherInPlace{launcher};
};

}  // namespace qvd::testing_support
