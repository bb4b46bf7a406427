// Shared services of the installer: the log (support library), the link utility
// and the support e-mail (installer application).
#pragma once

#include <string>

#include "Helpers/UtilitiesLog.h"

namespace qvd {

// Utilities::log is the support library's log writer (Helpers/UtilitiesLog.h).
class Utilities : public UtilitiesLog {
 public:
  Utilities() = delete;

  // Replaces whatever stands at `destination` by a symbolic link to `source`.
  static void createSymlink(const std::string& source, const std::string& destination);

  // Opens a support e-mail with `body` in the user's mail program and logs its link.
  static void createSupportEmail(const std::string& body);
};

}  // namespace qvd
