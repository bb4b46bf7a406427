// The installer's fixed paths.
#pragma once

#include <string>

namespace qvd {

// The constant paths of the installer: Office's group container and themes folder
// in the user's Library, and the add-in folder's Program and Customization folders.
// Static members only. Each path is computed once, on its first use, and kept for
// the life of the process; the first use may come from any thread. No path ends
// with "/". All are macOS paths.
class AppConstants {
 public:
  AppConstants() = delete;

  // "~/Library" with its tilde expanded by the file manager: <home>/Library.
  static const std::string& library();
  // <library>/Group Containers/UBF8T346G9.Office
  static const std::string& targetContainerPath();
  // <add-in folder>/Program
  static const std::string& program();
  // <add-in folder>/Customization
  static const std::string& customization();
  // <targetContainerPath>/User Content.localized/Themes.localized
  static const std::string& themes();
};

}  // namespace qvd
