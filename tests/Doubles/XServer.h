// Programs a test starts beside itself (an X server, a window manager): in a folder of
// the test's, with the environment changed, their output in a log there, and ended with
// the test program however it ends. And an X server of the test's own on top of that.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Sandbox/Process.h"

namespace qvd::doubles {

// The host path of a program on PATH; throws std::runtime_error naming it, and the
// setup script that installs it, when there is none.
std::string programOnPath(const std::string& name);

// Starts `command` (its first word a host path) in `folder` with the environment
// changed by `changes`, its standard input /dev/null and its output appended to
// `folder`/`log`. The child gets SIGTERM when the test program ends. Throws
// std::runtime_error when it cannot be started.
pid_t startBeside(const std::vector<std::string>& command,
                  const sandbox::EnvironmentChanges& changes, const std::string& folder,
                  const std::string& log);

// Ends a child started beside the test (SIGTERM, then SIGKILL after a while) and waits
// for it; `pid` is -1 afterwards. Nothing is done for -1.
void endBeside(pid_t& pid);

// What `folder`/`log` holds.
std::string readLog(const std::string& folder, const std::string& log);

// Xvfb on a display it picks itself (-displayfd), ended with the object; it listens on
// no TCP port. Its log is Xvfb.log in `folder`.
class XServer {
 public:
  // Whether the server starts afresh when its last client leaves, as an X server does
  // (and for a moment then takes no connection), or keeps going.
  enum class Reset { whenLastClientLeaves, never };

  // Starts the server and waits until it takes connections; throws std::runtime_error
  // when it does not.
  XServer(const std::string& folder, Reset reset, const std::string& screen = "1280x1024x24");
  ~XServer() { endBeside(pid_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qvd::doubles
