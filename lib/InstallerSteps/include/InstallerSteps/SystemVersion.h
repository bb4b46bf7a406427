// The system version flag.
#pragma once

#include "Platform/ProcessInfo.h"

namespace qvd {

// Whether the installer runs on macOS 27 or later, which decides how it waits for access
// (the privacy settings, the permission panel and a poll) and what "Try again" in the
// skip dialog does (go on waiting, else relaunch). The flow and its dialogs both ask it.
// Static members only.
class SystemVersion {
 public:
  SystemVersion() = delete;

  // Whether the running system is macOS 27.0.0 or later, asked of `processInfo` on the
  // first call and never again: later calls answer the same, whatever they hand in.
  static bool isMacOS27OrLater(platform::ProcessInfo& processInfo);

  // Makes the next isMacOS27OrLater ask the system again. For tests only.
  static void forgetForTesting();
};

}  // namespace qvd
