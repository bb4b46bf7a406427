// The application in a terminal: dialogs and the panel are printed, answers are read
// from standard input.
#pragma once

#include <cstdio>

#include "Platform/UI/Application.h"

namespace qvd::platform {

// The terminal application on standard input and output, made on first use.
Application& terminalApplication();

// A terminal application on other file descriptors, for tests. It needs a
// QCoreApplication to run its event loop.
std::unique_ptr<Application> makeTerminalApplication(int inputFd, std::FILE* output);

}  // namespace qvd::platform
