// The install marker.
#pragma once

#include <optional>
#include <string>

#include "Platform/FileManager.h"
#include "Platform/URL.h"

namespace qvd {

// The install marker: an empty file "installed" in a folder named after the
// installer's bundle identifier inside the user's Application Support folder. Only
// its presence counts. Static members only; main thread; works through the file
// manager handed in and never throws.
class SentinelHelper {
 public:
  SentinelHelper() = delete;

  // Whether an item (file or folder) exists at the marker's place.
  static bool read(platform::FileManager& fileManager);
  // Creates the marker and its folder; logs a failure to create the folder.
  static void write(platform::FileManager& fileManager);
  // The marker's path, to show to the user; none, and nothing logged, when the user
  // has no Application Support folder.
  static std::optional<std::string> path(platform::FileManager& fileManager);

 private:
  // The marker's file URL, looked up afresh at each call; none (and a log line) when
  // the user has no Application Support folder.
  static std::optional<platform::URL> sentinelURL(platform::FileManager& fileManager);
};

}  // namespace qvd
