// A fixture for tests of the delegate's flow and its dialogs: a sandbox with the
// bundle's resources, and the services of the flow as doubles, handed in: a scripted
// application, a run loop on a clock the test advances, a system of the version given,
// a recording workspace and process launcher, and the real file manager recorded by a
// fault-injecting one, which the log writer is bound to as well.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/FixedProcessInfo.h"
#include "Doubles/RecordingLauncher.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ScriptedApplication.h"
#include "Installer/AppDelegate.h"
#include "Installer/Services.h"
#include "Installer/Utilities.h"
#include "InstallerTestSupport.h"
#include "PanelTestSupport.h"

namespace qvd::testing_support {

class DelegateFixture : public ::testing::Test {
 protected:
  explicit DelegateFixture(platform::OperatingSystemVersion version = {27, 0, 0},
                           sandbox::SandboxOptions options = {})
      : sandbox(std::move(options)), system(version) {
    // The process's own environment: the sandbox's account and temporary folder.
    system.environmentVariables = platform::ProcessInfo::defaultInstance().environment();
    forgetSystemVersionFlagForTesting();
  }
  ~DelegateFixture() override { forgetSystemVersionFlagForTesting(); }

  // The fixture's services with another file manager.
  Services servicesWith(platform::FileManager& fileManager) {
    return Services{.application = application,
                    .fileManager = fileManager,
                    .workspace = workspace,
                    .processInfo = system,
                    .bundle = bundle,
                    .launcher = launcher,
                    .runLoop = loop};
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
  SandboxBundle bundle{sandbox};
  double now = 1000;
  platform::RunLoop loop{[this] { return now; }};
  doubles::ScriptedApplication application{loop};
  doubles::FixedProcessInfo system;
  doubles::RecordingWorkspace workspace;
  doubles::RecordingLauncher launcher;
  doubles::FaultyFileManager files;
  Services services = servicesWith(files);
  LogWriter::Binding logBinding{files};
};

}  // namespace qvd::testing_support
