// The application in a terminal: dialogs and the panel are printed, answers are read
// from standard input.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Task.h"
#include "Platform/Workspace.h"
#include "UI/Application.h"

namespace qvd::platform {

class TerminalScreen;

// The terminal application, and the two services it stands in front of: its launcher
// and its workspace forward to those it was made with and tell in the terminal what
// failed (a relaunch of the application's bundle; a support e-mail or privacy settings
// that could not be opened). What it prints is its screen's (TerminalScreen.h); it
// reads the answers. It puts nothing in place itself: whoever makes it hands its
// launcher and workspace on to the flow and, for the terminal of the program, has a
// relaunch of the program's own bundle take this process's place with
// relaunchEnvironment() (see setInPlaceRelaunch). It needs a QCoreApplication to run
// its event loop and makes one when there is none. Main thread only.
class TerminalApplication : public Application {
 public:
  virtual ProcessLauncher& launcher() = 0;
  virtual Workspace& workspace() = 0;
  // What it prints.
  virtual TerminalScreen& screen() = 0;
  // What a relaunch that takes this process's place adds to its environment: that it
  // starts over in this terminal, and that the log was named there already, once it
  // was.
  virtual std::vector<std::string> relaunchEnvironment() const = 0;
};

// A terminal application reading its answers from `inputFd` (standard input for the
// program) and printing to `output`; its launcher and workspace forward to `launcher`
// and `workspace`, which must outlive it.
std::unique_ptr<TerminalApplication> makeTerminalApplication(int inputFd, std::FILE* output,
                                                             ProcessLauncher& launcher,
                                                             Workspace& workspace);

}  // namespace qvd::platform
