// Starting programs.
#pragma once

#include <string>
#include <vector>

#include "Platform/Override.h"
#include "Platform/URL.h"

namespace qvd::platform {

// Starts programs without waiting for them. "/usr/bin/open" with the path of an
// application bundle as its only argument starts that bundle's executable, as it does
// on macOS; the host's own program of that name is never run. Any other program is
// the executable at that macOS path. A started program keeps the standard input, output
// and error of ours, in a session of its own. Tests put another in place with
// ScopedOverride<ProcessLauncher>.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher();
  static ProcessLauncher& defaultInstance();
  static ProcessLauncher& shared() { return Shared<ProcessLauncher>::get(); }

  // Throws PlatformError when the program cannot be started.
  virtual void launch(const std::string& executable, const std::vector<std::string>& arguments) = 0;
};

// A child process to start: its program and arguments.
class Task {
 public:
  void setExecutableURL(const URL& url) { executable_ = url.path(); }
  void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  const std::string& executablePath() const { return executable_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Starts the program through the shared launcher; throws PlatformError when it
  // cannot be started.
  void launch() { ProcessLauncher::shared().launch(executable_, arguments_); }

 private:
  std::string executable_;
  std::vector<std::string> arguments_;
};

}  // namespace qvd::platform
