// The application in a terminal: dialogs and the panel are printed, answers are read
// from standard input.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "Platform/UI/Application.h"

namespace qvd::platform {

// The terminal application on standard input and output, made on first use. From then
// on the shared process launcher and workspace are the terminal's (see the .cpp).
Application& terminalApplication();

// A terminal application on other file descriptors, for tests. It needs a
// QCoreApplication to run its event loop. Until it is destroyed, the shared process
// launcher and workspace are its own, forwarding to those in place when it was made.
std::unique_ptr<Application> makeTerminalApplication(int inputFd, std::FILE* output);

// Has a terminal application name the log file (a macOS path) with the first text it
// shows; any other application ignores it.
void setTerminalLogFile(Application& application, const std::string& macPath);

enum class TerminalStream { output, errors };

// Has a terminal application print `text`, a line or more of the program's own, on
// standard output or standard error; any other application ignores it.
void tellInTerminal(Application& application, const std::string& text,
                    TerminalStream stream = TerminalStream::output);

}  // namespace qvd::platform
