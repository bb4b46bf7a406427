// The log writer: appends one entry per call to ~/Library/Logs/qvdinstall.log through
// the shared file manager and clock. Takes no lock and keeps no state between calls;
// every failure is swallowed and nothing reaches the console.
#include <memory>
#include <string>

#include "Platform/Clock.h"
#include "Platform/FileManager.h"
#include "Utilities.h"

namespace qvd {

void Utilities::log(const std::string& message, const platform::Error* error) {
  try {
    auto& fileManager = platform::FileManager::shared();
    const auto libraries = fileManager.urlsForDirectory(platform::SearchPathDirectory::library);
    if (libraries.empty()) return;
    const std::string logs = libraries.front() + "/Logs";
    try {
      fileManager.createDirectory(logs, true);
    } catch (...) {
      // A folder that cannot be made shows up when the file is written.
    }
    const std::string path = logs + "/qvdinstall.log";
    // Built by appending only: a literal put before a string, or assigned to one,
    // goes through the library's replace, where GCC 12 with optimisation reports a
    // false overlap (-Wrestrict).
    std::string entry = platform::dateDescription(platform::Clock::shared().now());
    const std::string errorText = error != nullptr ? error->description() : std::string();
    entry.reserve(entry.size() + 2 + message.size() + 1 + errorText.size() + 1);
    entry += "  ";
    entry += message;
    if (error != nullptr) {
      entry += '\n';
      entry += errorText;
    }
    entry += '\n';

    std::unique_ptr<platform::FileHandle> handle;
    try {
      handle = fileManager.openForWriting(path);
    } catch (...) {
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
