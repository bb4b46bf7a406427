// The log writer: appends one entry per call to ~/Library/Logs/qvdinstall.log through
// the shared file manager and clock. Takes no lock and keeps no state between calls;
// every failure is swallowed and nothing reaches the console.
#include "Helpers/UtilitiesLog.h"

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Clock.h"
#include "Platform/FileManager.h"

namespace qvd {

void UtilitiesLog::log(const std::string& message, const platform::Error* error) {
  try {
    auto& fileManager = platform::FileManager::shared();
    const auto libraries = fileManager.urlsForDirectory(platform::SearchPathDirectory::library);
    if (libraries.empty()) return;
    // The folder's path, then the file's in the same text.
    constexpr std::string_view kFolder = "/Logs";
    constexpr std::string_view kFile = "/qvdinstall.log";
    std::string path;
    path.reserve(libraries.front().size() + kFolder.size() + kFile.size());
    path += libraries.front();
    path += kFolder;
    const std::size_t folderLength = path.size();
    path += kFile;
    // Built by appending only: a literal put before a string, or assigned to one,
    // goes through the library's replace, where GCC 12 with optimisation reports a
    // false overlap (-Wrestrict).
    const std::string errorText = error != nullptr ? error->description() : std::string();
    constexpr std::size_t kDateLength = 25;  // "YYYY-MM-DD HH:MM:SS +0000"
    std::string entry;
    entry.reserve(kDateLength + 2 + message.size() + 1 + errorText.size() + 1);
    platform::appendDateDescription(entry, platform::Clock::shared().now());
    entry += "  ";
    entry += message;
    if (error != nullptr) {
      entry += '\n';
      entry += errorText;
    }
    entry += '\n';

    // The folder is made, with the folders above it, only when the file does not
    // open: where both stand, as they do after the first entry, an entry costs one
    // open, one write and one close, and the folder is there either way.
    const auto open = [&]() -> std::unique_ptr<platform::FileHandle> {
      try {
        return fileManager.openForWriting(path);
      } catch (...) {
        return nullptr;
      }
    };
    std::unique_ptr<platform::FileHandle> handle = open();
    if (!handle) {
      try {
        fileManager.createDirectory(path.substr(0, folderLength), true);
      } catch (...) {
        // A folder that cannot be made shows up when the file is written.
      }
      handle = open();
    }
    if (!handle) {
      // Only a missing log is written whole: a log that exists but does not open
      // keeps its entries, and this one is lost.
      if (!fileManager.fileExists(path)) fileManager.writeData(path, entry, false);
      return;
    }
    try {
      // Written only at the end: an entry must never overwrite earlier ones.
      handle->seekToEnd();
      handle->write(entry);
    } catch (...) {
    }
    handle->close();
  } catch (...) {
    // Logging never fails visibly.
  }
}

}  // namespace qvd
