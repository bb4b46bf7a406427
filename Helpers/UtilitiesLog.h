// The installer's log, written by the support library.
#pragma once

#include <functional>
#include <string>

#include "Platform/Error.h"

namespace qvd {

// The log writer behind Utilities::log, the one way every layer writes the log. The
// registry store calls it by this name; the installer's Utilities inherits it, so that
// the installer's code calls Utilities::log. Static members only.
class UtilitiesLog {
 public:
  UtilitiesLog() = delete;

  // Appends one entry to ~/Library/Logs/qvdinstall.log. Never fails visibly.
  static void log(const std::string& message, const platform::Error* error = nullptr);

  // Called with the text of an entry (its message, and the error's text on the lines
  // after it) whenever the entry cannot be written; none by default. The terminal
  // shows such entries; the hook must not throw. Main thread only.
  static void setFailureHook(std::function<void(const std::string& entry)> hook);
};

}  // namespace qvd
