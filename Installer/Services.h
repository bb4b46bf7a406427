// The platform services that the installer works through, handed in from the top.
#pragma once

#include "Platform/Bundle.h"
#include "Platform/FileManager.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Task.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/RunLoop.h"
#include "Platform/Workspace.h"

namespace qvd {

// Everything the install flow and its dialogs use of the platform, in one hand-in:
// `main` builds it once, at the top, from the presentation it put in place (the
// application and run loop, and the launcher and workspace that the presentation
// stands in front of) and the platform's shared instances, and hands it to the delegate
// and the dialogs, which pass on what each step needs; tests build one of doubles. The
// services must outlive whoever holds the hand-in. The log writer, which the registry
// store writes through as well, is not part of it: whoever builds the hand-in binds the
// log writer to the hand-in's file manager (LogWriter::Binding).
struct Services {
  platform::Application& application;
  platform::FileManager& fileManager;
  platform::Workspace& workspace;
  platform::ProcessInfo& processInfo;
  platform::Bundle& bundle;
  platform::ProcessLauncher& launcher;
  platform::RunLoop& runLoop;
};

}  // namespace qvd
