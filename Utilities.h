// Shared services of the installer: the log (support library), the link utility
// and the support e-mail (installer application).
#pragma once

#include <string>

#include "Platform/Error.h"

namespace qvd {

class Utilities {
 public:
  Utilities() = delete;

  // Appends one entry to ~/Library/Logs/qvdinstall.log. Never fails visibly.
  static void log(const std::string& message, const platform::Error* error = nullptr);

  // Replaces whatever stands at `destination` by a symbolic link to `source`.
  static void createSymlink(const std::string& source, const std::string& destination);

  // Opens a support e-mail with `body` in the user's mail program and logs its link.
  static void createSupportEmail(const std::string& body);
};

}  // namespace qvd
