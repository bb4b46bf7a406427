/*
 * Builds the installer's fixed paths from one add-in folder string and the user's Library folder,
 * each kept in a function-local static after its first computation. The Library-based paths chain:
 * themes calls targetContainerPath, which calls library, so whichever file manager first reaches
 * library fixes the home folder for all three. Program and Customization need no services.
 */
#include "InstallerSteps/Constants.h"

namespace qvd {
namespace {

// The add-in folder: computer-wide, fixed.
constexpr const char* kAddInFolder =
    "/Library/Application Support/Microsoft/Office365/User Content.localized/"
    "Add-Ins.localized/Quorvale/Quorvale for presentations";

}  // namespace

// Function-local statics: initialised once, thread-safe, on first use.

const std::string& AppConstants::library(platform::FileManager& fileManager) {
  // The tilde is expanded only on the first call; later calls return this value and never use
  // their file manager.
  static const std::string value = fileManager.expandTildeInPath("~/Library");
  return value;
}

const std::string& AppConstants::targetContainerPath(platform::FileManager& fileManager) {
  // library() may already hold a value from an earlier caller's file manager, and that value is
  // the one used here.
  static const std::string value = library(fileManager) + "/Group Containers/UBF8T346G9.Office";
  return value;
}

const std::string& AppConstants::program() {
  static const std::string value = std::string(kAddInFolder) + "/Program";
  return value;
}

const std::string& AppConstants::customization() {
  static const std::string value = std::string(kAddInFolder) + "/Customization";
  return value;
}

const std::string& AppConstants::themes(platform::FileManager& fileManager) {
  static const std::string value =
      targetContainerPath(fileManager) + "/User Content.localized/Themes.localized";
  return value;
}

}  // namespace qvd
