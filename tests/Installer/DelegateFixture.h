// A fixture for tests of the delegate's flow and its dialogs: a sandbox with the
// bundle's resources, the services of the flow as doubles, handed in (a system of the
// version given, a recording workspace and process launcher, a clock the test sets, and
// the real file manager recorded by a fault-injecting one) and bound below, and the
// presentation's services put in place: an application double of the test's choosing
// and a run loop on a clock the test advances.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/FixedProcessInfo.h"
#include "Doubles/ManualClock.h"
#include "Doubles/RecordingLauncher.h"
#include "Doubles/RecordingWorkspace.h"
#include "Doubles/ScriptedApplication.h"
#include "Doubles/Terminated.h"
#include "Installer/Services.h"
#include "InstallerSteps/SystemVersion.h"
#include "InstallerTestSupport.h"
#include "Platform/Override.h"
#include "SandboxBundle.h"
#include "UI/Application.h"
#include "UI/RunLoop.h"

namespace qvd::testing_support {

// `ApplicationDouble` is made with the run loop and put in place after it: a headless
// one for the flow alone, a scripted one over real windows for the dialogs and the panel.
template <class ApplicationDouble>
class DelegateFixtureWith : public ::testing::Test {
 protected:
  explicit DelegateFixtureWith(platform::OperatingSystemVersion version = {27, 0, 0},
                               sandbox::SandboxOptions options = {})
      : sandbox(std::move(options)), system(version) {
    // The process's own environment: the sandbox's account and temporary folder.
    system.environmentVariables = platform::ProcessInfo::defaultInstance().environment();
    SystemVersion::forgetForTesting();
  }
  ~DelegateFixtureWith() override { SystemVersion::forgetForTesting(); }

  // The fixture's services with another file manager.
  Services servicesWith(platform::FileManager& fileManager) {
    return Services{.fileManager = fileManager,
                    .workspace = workspace,
                    .processInfo = system,
                    .bundle = bundle,
                    .launcher = launcher,
                    .clock = clock};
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
  platform::ScopedOverride<platform::RunLoop> loopInPlace{loop};
  ApplicationDouble application = makeApplication();
  platform::ScopedOverride<platform::Application> applicationInPlace{application};
  doubles::FixedProcessInfo system;
  doubles::RecordingWorkspace workspace;
  doubles::RecordingLauncher launcher;
  doubles::ManualClock clock;
  doubles::FaultyFileManager files;
  Services services = servicesWith(files);
  ServicesBinding binding{services};

 private:
  ApplicationDouble makeApplication() {
    if constexpr (std::is_constructible_v<ApplicationDouble, platform::RunLoop&>) {
      return ApplicationDouble(loop);
    } else {
      return ApplicationDouble();
    }
  }
};

// The fixture of the tests of the dialogs and the panel.
using DelegateFixture = DelegateFixtureWith<doubles::ScriptedApplication>;

}  // namespace qvd::testing_support
