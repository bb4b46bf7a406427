// The log writer: appends one entry per call to ~/Library/Logs/qvdinstall.log through
// the bound (else the shared) file manager and the shared clock. Takes no lock and keeps
// no state between calls; every failure is swallowed and nothing reaches the console,
// unless a failure hook was set: a dropped entry is handed to it with the text of the
// failure that dropped it.
#include "Helpers/LogWriter.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Clock.h"
#include "Platform/FileManager.h"

namespace qvd {
namespace {

// The file manager bound at the top; none: the shared one. Atomic, as an entry may be
// written from any thread.
std::atomic<platform::FileManager*>& boundFileManager() {
  static std::atomic<platform::FileManager*> bound{nullptr};
  return bound;
}

}  // namespace

LogWriter::Binding::Binding(platform::FileManager& fileManager)
    : previous_(boundFileManager().exchange(&fileManager)) {}

LogWriter::Binding::~Binding() {
  boundFileManager().store(previous_);
}

namespace {

std::function<void(const std::string&, const std::string&)>& failureHook() {
  static std::function<void(const std::string&, const std::string&)> hook;
  return hook;
}

// Hands the entry to the failure hook when it goes out of scope unwritten.
class DroppedEntry {
 public:
  DroppedEntry(const std::string& message, const platform::Error* error)
      : message_(message), error_(error) {}
  ~DroppedEntry() {
    if (written || !failureHook()) return;
    try {
      failureHook()(error_ == nullptr ? message_ : message_ + "\n" + error_->description(), cause);
    } catch (...) {
    }
  }
  DroppedEntry(const DroppedEntry&) = delete;
  DroppedEntry& operator=(const DroppedEntry&) = delete;

  bool written = false;
  std::string cause;  // the text of the failure that dropped it

 private:
  const std::string& message_;
  const platform::Error* error_;
};

}  // namespace

void LogWriter::setFailureHook(
    std::function<void(const std::string& entry, const std::string& cause)> hook) {
  failureHook() = std::move(hook);
}

std::string LogWriter::path(std::string_view libraryFolder) {
  constexpr std::string_view kFile = "/Logs/qvdinstall.log";
  std::string path;
  path.reserve(libraryFolder.size() + kFile.size());
  path += libraryFolder;
  path += kFile;
  return path;
}

void LogWriter::log(const std::string& message, const platform::Error* error) {
  DroppedEntry dropped(message, error);
  try {
    platform::FileManager* const bound = boundFileManager().load();
    platform::FileManager& fileManager =
        bound != nullptr ? *bound : platform::FileManager::shared();
    const auto libraries = fileManager.urlsForDirectory(platform::SearchPathDirectory::library);
    if (libraries.empty()) {
      dropped.cause = "the account has no Library folder";
      return;
    }
    const std::string path = LogWriter::path(libraries.front());
    const std::size_t folderLength = path.rfind('/');
    // The entry in three parts, written together: the date and two blanks, the
    // message as it is (never copied: it may hold a whole value), then the error's
    // line and the closing line feed. Built by appending only: a literal put before a
    // string, or assigned to one, goes through the library's replace, where GCC 12
    // with optimisation reports a false overlap (-Wrestrict).
    constexpr std::size_t kDateLength = 25;  // "YYYY-MM-DD HH:MM:SS +0000"
    std::string head;
    head.reserve(kDateLength + 2);
    platform::appendDateDescription(head, platform::Clock::shared().now());
    head += "  ";
    std::string tail;
    if (error != nullptr) {
      tail += '\n';
      tail += error->description();
    }
    tail += '\n';

    // The folder is made, with the folders above it, only when the file does not
    // open: where both stand, as they do after the first entry, an entry costs one
    // open, one write and one close, and the folder is there either way.
    const auto open = [&]() -> std::unique_ptr<platform::FileHandle> {
      try {
        return fileManager.openForWriting(path);
      } catch (const platform::Error& failure) {
        dropped.cause = failure.description();
      } catch (...) {
      }
      return nullptr;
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
      if (!fileManager.fileExists(path)) {
        std::string entry;
        entry.reserve(head.size() + message.size() + tail.size());
        entry += head;
        entry += message;
        entry += tail;
        fileManager.writeData(path, entry, false);
        dropped.written = true;
      }
      return;
    }
    try {
      // Written only at the end: an entry must never overwrite earlier ones.
      handle->seekToEnd();
      handle->write({head, message, tail});
      dropped.written = true;
    } catch (const platform::Error& failure) {
      dropped.cause = failure.description();
    } catch (...) {
    }
    handle->close();
  } catch (const platform::Error& failure) {
    // Logging never fails visibly.
    dropped.cause = failure.description();
  } catch (...) {
  }
}

}  // namespace qvd
