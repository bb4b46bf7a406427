/*
 * Gathers the platform's shared instances into one hand-in. The application is taken first, before
 * any other shared instance is fetched.
 */
#include "Installer/Services.h"

namespace qvd {

Services Services::sharedInstances() {
  platform::Application& application = platform::Application::shared();
  return Services{
      .application = application,
      .fileManager = platform::FileManager::shared(),
      .workspace = platform::Workspace::shared(),
      .processInfo = platform::ProcessInfo::shared(),
      .bundle = platform::Bundle::main(),
      .launcher = platform::ProcessLauncher::shared(),
      .runLoop = platform::RunLoop::main(),
  };
}

}  // namespace qvd
