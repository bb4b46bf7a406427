/*
 * Locates the install marker under the first Application Support folder the file manager reports,
 * inside a folder named by the bundle identifier, and checks or creates it there. read and write
 * go through sentinelURL, which logs when no folder is found; path calls markerURL directly and so
 * stays silent. The URL is rebuilt on every call.
 */
#include "InstallerSteps/SentinelHelper.h"

#include "InstallerSteps/Utilities.h"
#include "Platform/BuildSettings.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"

namespace qvd {

namespace {

// The marker's file URL; none when the user has no Application Support folder.
std::optional<platform::URL> markerURL(platform::FileManager& fileManager) {
  const auto folders =
      fileManager.urlsForDirectory(platform::SearchPathDirectory::applicationSupport);
  // Only the first folder returned is used.
  if (folders.empty()) return std::nullopt;
  // For example <support>/<bundle identifier>/installed.
  return platform::URL::fileURL(folders.front(), true)
      .appendingPathComponent(platform::build::kBundleIdentifier, true)
      .appendingPathComponent("installed");
}

}  // namespace

std::optional<platform::URL> SentinelHelper::sentinelURL(platform::FileManager& fileManager) {
  auto url = markerURL(fileManager);
  if (!url) {
    Utilities::log(
        "'Application Support' directory could not be resolved in SentinelHelper.sentinelURL");
  }
  return url;
}

std::optional<std::string> SentinelHelper::path(platform::FileManager& fileManager) {
  const auto url = markerURL(fileManager);
  if (!url) return std::nullopt;
  return url->path();
}

bool SentinelHelper::read(platform::FileManager& fileManager) {
  const auto url = sentinelURL(fileManager);
  if (!url) return false;
  // No directory check is made, so a folder named "installed" also counts as the marker.
  return fileManager.fileExists(url->path());
}

void SentinelHelper::write(platform::FileManager& fileManager) {
  const auto url = sentinelURL(fileManager);
  if (!url) return;
  try {
    // The parent of the marker is the bundle-identifier folder, which is created before the file.
    fileManager.createDirectory(url->deletingLastPathComponent().path(), true);
  } catch (const platform::PlatformError& error) {
    Utilities::log("SentinelHelper.write() failed: " + error.localizedDescription());
    return;
  }
  const std::string path = url->path();
  // An existing marker is left untouched.
  if (!fileManager.fileExists(path)) {
    // Its result is not looked at: a missing marker only means the next start
    // installs again.
    fileManager.createFile(path, "");
  }
}

}  // namespace qvd
