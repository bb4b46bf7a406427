// A process launcher for tests: records the programs it is asked to start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Task.h"

namespace qvd::doubles {

// Starts nothing. When `failure` is set, every launch throws it. Put it in place with
// platform::ScopedOverride<platform::ProcessLauncher>.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  struct Launch {
    std::string executable;
    std::vector<std::string> arguments;
  };

  void launch(const std::string& executable, const std::vector<std::string>& arguments) override {
    launches.push_back({executable, arguments});
    if (failure) throw *failure;
  }

  std::vector<Launch> launches;
  std::optional<platform::PlatformError> failure;
};

}  // namespace qvd::doubles
