// The log writer: appends one entry per call to ~/Library/Logs/qvdinstall.log through
// the bound (else the shared) file manager and the bound clock (BoundServices). Takes no
// lock and keeps no state between calls but the file manager's hold on the log it has
// checked; every failure is swallowed and nothing reaches the console, unless a failure
// hook was set: a dropped entry is handed to it with the text of the failure that
// dropped it. Only the writer starts an entry: every line of an entry after its first
// starts with two blanks, whatever line breaks its texts hold.
#include "Helpers/LogWriter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Helpers/BoundServices.h"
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

// The bytes that can start a line break (see lineBreakLength).
constexpr std::array<bool, 256> kBreakStarts = [] {
  std::array<bool, 256> starts{};
  for (const unsigned char byte : {'\n', '\r', '\v', '\f', '\xC2', '\xE2'}) starts[byte] = true;
  return starts;
}();

// The length of the line break at `text[at]`, 0 where none starts: a line feed, a
// carriage return (with the line feed after it, one break), a vertical tab, a form
// feed, and the next line, line separator and paragraph separator characters in UTF-8
// (U+0085, U+2028, U+2029): whatever a viewer may show as a new line.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  switch (byte(at)) {
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\r':
      return byte(at + 1) == '\n' ? 2 : 1;
    case 0xC2:
      return byte(at + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

// Whether any of the eight bytes of `word` can start a line break: a byte from 0x0A to
// 0x0D, or one with its high bit set (0xC2 and 0xE2 among them). Exact for each byte:
// no sum or difference below carries into the next byte.
bool mayStartLineBreak(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  const std::uint64_t low = word & ~kHigh;
  // A byte's high bit: set in the first term below 0x0E, in the last above 0x09.
  const std::uint64_t between = (kOnes * (127 + 0x0E) - low) & ~word & (low + kOnes * (127 - 0x09));
  return ((word | between) & kHigh) != 0;
}

// Where the first line break of `text` at or after `from` starts; npos for none. Taken
// eight bytes at a time, each byte looked at only in a word that may hold one.
std::size_t findLineBreak(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    if (text.size() - at >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      if (!mayStartLineBreak(word)) {
        at += sizeof word;
        continue;
      }
    }
    const std::size_t end = std::min(at + sizeof(std::uint64_t), text.size());
    for (; at < end; ++at) {
      if (kBreakStarts[static_cast<unsigned char>(text[at])] && lineBreakLength(text, at) != 0) {
        return at;
      }
    }
  }
  return std::string_view::npos;
}

// Appends `text` to `entry` with two blanks after each of its line breaks, the first of
// which is at `at` (npos: none), so that each line it begins continues the entry.
void appendContinued(std::string& entry, std::string_view text, std::size_t at) {
  std::size_t from = 0;
  for (; at != std::string_view::npos; at = findLineBreak(text, from)) {
    const std::size_t end = at + lineBreakLength(text, at);
    entry += text.substr(from, end - from);
    entry += "  ";
    from = end;
  }
  entry += text.substr(from);
}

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
    // message, then the error's lines and the closing line feed. Every line after the
    // first starts with two blanks: a text's own line breaks are each followed by
    // them, so that no text can start a line that reads as an entry. A message
    // without line breaks is written as it is (never copied: it may hold a whole
    // value). Built by appending only: a literal put before a string, or assigned to
    // one, goes through the library's replace, where GCC 12 with optimisation reports
    // a false overlap (-Wrestrict).
    constexpr std::size_t kDateLength = 25;  // "YYYY-MM-DD HH:MM:SS +0000"
    std::string head;
    head.reserve(kDateLength + 2);
    platform::appendDateDescription(head, BoundServices::clock().now());
    head += "  ";
    std::string continued;
    const std::size_t firstBreak = findLineBreak(message, 0);
    if (firstBreak != std::string_view::npos) {
      continued.reserve(message.size() + 16);
      appendContinued(continued, message, firstBreak);
    }
    const std::string_view body = firstBreak == std::string_view::npos ? message : continued;
    std::string tail;
    if (error != nullptr) {
      const std::string text = error->description();
      tail += "\n  ";
      appendContinued(tail, text, findLineBreak(text, 0));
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
        entry.reserve(head.size() + body.size() + tail.size());
        entry += head;
        entry += body;
        entry += tail;
        fileManager.writeData(path, entry, false);
        dropped.written = true;
      }
      return;
    }
    try {
      // Written only at the end: an entry must never overwrite earlier ones.
      handle->seekToEnd();
      handle->write({head, body, tail});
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
