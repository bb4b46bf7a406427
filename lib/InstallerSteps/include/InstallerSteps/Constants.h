// The installer's fixed paths.
#pragma once

#include <string>

#include "Platform/FileManager.h"

namespace qvd {

// The constant paths of the installer: Office's group container and themes folder
// in the user's Library, and the add-in folder's Program and Customization folders.
// Static members only. Each path is computed once, on its first use, and kept for
// the life of the process; the first use may come from any thread. The paths in the
// user's Library take the home folder from the file manager handed to their first use
// (the install flow's); later uses answer the same, whatever they hand in. No path
// ends with "/". All are macOS paths.
class AppConstants {
 public:
  AppConstants() = delete;

  // "~/Library" with its tilde expanded by the file manager: <home>/Library.
  static const std::string& library(platform::FileManager& fileManager);
  // <library>/Group Containers/UBF8T346G9.Office
  static const std::string& targetContainerPath(platform::FileManager& fileManager);
  // <add-in folder>/Program
  static const std::string& program();
  // <add-in folder>/Customization
  static const std::string& customization();
  // <targetContainerPath>/User Content.localized/Themes.localized
  static const std::string& themes(platform::FileManager& fileManager);
};

}  // namespace qvd
