/*
 * Keeps the install marker, an empty file named "installed" in <Application Support>/<bundle
 * identifier>. Its presence means a finished install. read reports whether the marker exists, and
 * write creates its folder and the file. When no Application Support folder is found, read gives
 * false and write does nothing.
 */
#include "Installer/SentinelHelper.h"

#include "Installer/Utilities.h"
#include "Platform/BuildSettings.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"

namespace qvd {

namespace {

// The marker's file URL; none when the user has no Application Support folder.
std::optional<platform::URL> markerURL() {
  const auto folders = platform::FileManager::shared().urlsForDirectory(
      platform::SearchPathDirectory::applicationSupport);
  if (folders.empty()) return std::nullopt;
  return platform::URL::fileURL(folders.front(), true)
      .appendingPathComponent(platform::build::kBundleIdentifier, true)
      .appendingPathComponent("installed");
}

}  // namespace

// Same URL as markerURL, but logs when it cannot be resolved.
std::optional<platform::URL> SentinelHelper::sentinelURL() {
  auto url = markerURL();
  if (!url) {
    Utilities::log(
        "'Application Support' directory could not be resolved in SentinelHelper.sentinelURL");
  }
  return url;
}

// Unlike sentinelURL, this never logs.
std::optional<std::string> SentinelHelper::path() {
  const auto url = markerURL();
  if (!url) return std::nullopt;
  return url->path();
}

bool SentinelHelper::read() {
  const auto url = sentinelURL();
  if (!url) return false;
  return platform::FileManager::shared().fileExists(url->path());
}

// Creates the marker's folder, with any missing folders above it, before the file; a folder
// failure is logged and nothing is written.
void SentinelHelper::write() {
  const auto url = sentinelURL();
  if (!url) return;
  auto& fileManager = platform::FileManager::shared();
  try {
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
