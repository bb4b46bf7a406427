// The platform services that the installer works through, handed in from the top.
#pragma once

#include "Helpers/BoundServices.h"
#include "Helpers/LogWriter.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/FileManager.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Task.h"
#include "Platform/Workspace.h"

namespace qvd {

// The services of the platform's Foundation side that the install flow, its dialogs and
// its panel use, in one hand-in: `main` builds it once, at the top, from the platform's
// shared instances and the launcher and workspace that the presentation stands in front
// of, and hands it to the flow, the dialogs and the panel, which pass on what each step
// needs; tests build one of doubles. The services must outlive whoever holds the
// hand-in.
//
// Each service has one way in. These are handed in, and the layers below take them from
// the hand-in, never from a shared instance: the model's pictures and colours are read
// from the bundle and through the file manager handed to it, and the application's icon
// is set from them at the top. The support library and the registry store, whose
// operations take no services, are bound to the hand-in once by whoever builds it: the
// log writer to its file manager (LogWriter::Binding), the log's dates, the keys' write
// times and the environment expansion to its clock and process info
// (BoundServices::Binding). The presentation's services (the application, the main run
// loop, the picture reader) are not handed in: the top puts them in place once
// (platform::putInPlace, ScopedOverride in tests), and everything takes them from there,
// so the application that runs a modal is the one that its buttons stop.
struct Services {
  platform::FileManager& fileManager;
  platform::Workspace& workspace;
  platform::ProcessInfo& processInfo;
  platform::Bundle& bundle;
  platform::ProcessLauncher& launcher;
  platform::Clock& clock;
};

// Binds the support library and the registry store to the services of a hand-in (its
// file manager, clock and process info) for as long as it lives: made by whoever builds
// the hand-in, once, before anything logs.
class ServicesBinding {
 public:
  explicit ServicesBinding(const Services& services)
      : log_(services.fileManager), bound_(services.clock, services.processInfo) {}

 private:
  LogWriter::Binding log_;
  BoundServices::Binding bound_;
};

}  // namespace qvd
