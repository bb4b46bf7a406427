// Shared services of the installer: the log (support library), the link utility
// and the support e-mail (installer application).
#pragma once

#include <string>

#include "Helpers/LogWriter.h"
#include "Platform/FileManager.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Workspace.h"

namespace qvd {

// Utilities::log is the support library's log writer (Helpers/LogWriter.h).
class Utilities : public LogWriter {
 public:
  Utilities() = delete;

  // Replaces whatever stands at `destination` by a symbolic link to `source`, through
  // `fileManager`.
  static void createSymlink(platform::FileManager& fileManager, const std::string& source,
                            const std::string& destination);

  // Opens a support e-mail with `body` in the user's mail program through `workspace`,
  // its subject naming the version that `processInfo` gives, and logs its link.
  static void createSupportEmail(platform::ProcessInfo& processInfo, platform::Workspace& workspace,
                                 const std::string& body);
};

}  // namespace qvd
