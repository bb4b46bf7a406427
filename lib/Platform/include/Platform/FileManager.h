// The file manager: every file-system operation the system needs, on macOS paths.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Override.h"

namespace qvd::platform {

// A file opened for appending, without truncation. Each call throws PlatformError on
// failure. The handle closes the file when destroyed if close() was not called.
class FileHandle {
 public:
  virtual ~FileHandle();
  virtual void seekToEnd() = 0;
  virtual void write(const std::string& bytes) = 0;
  // Writes the parts one after the other, as one write of their bytes.
  virtual void write(std::initializer_list<std::string_view> parts) = 0;
  virtual void close() = 0;
};

// Standard folders of the user's domain.
enum class SearchPathDirectory { library, applicationSupport };

// All paths are macOS paths (see FileSystemView.h); failures throw PlatformError
// (a Cocoa file error with the POSIX error beneath it) whose texts name the macOS
// path. The default instance works on the host's POSIX file system; tests wrap it
// (ForwardingFileManager) to inject faults, or put another in place with
// ScopedOverride<FileManager>. Every component of a path, symbolic links included, is
// resolved inside the macOS view (resolveInRoot): an absolute link target is a macOS
// path. Calls that act on an item itself (remove, copy's source and destination,
// symbolic link, atomic write's rename, folder without intermediates) keep a final
// link; the others follow it. Used from one thread at a time.
class FileManager {
 public:
  virtual ~FileManager();

  static FileManager& defaultInstance();
  static FileManager& shared() { return Shared<FileManager>::get(); }

  // The current user's home folder ("/Users/<account name>").
  virtual std::string homeDirectoryForCurrentUser() = 0;
  // The folders of the user's domain for `directory`, first the preferred one;
  // empty when there is none.
  virtual std::vector<std::string> urlsForDirectory(SearchPathDirectory directory) = 0;
  // Expands a leading "~" (the current user's home) or "~user" ("/Users/user").
  virtual std::string expandTildeInPath(const std::string& path) = 0;

  // Whether an item exists at `path` (following a final symbolic link); when it
  // does and `isDirectory` is given, whether it is a folder.
  virtual bool fileExists(const std::string& path, bool* isDirectory = nullptr) = 0;
  // The names of the entries of a folder, shallow, in the order the host lists them.
  virtual std::vector<std::string> contentsOfDirectory(const std::string& path) = 0;
  // Creates a folder; with intermediates, every missing folder above it too, each
  // with `posixPermissions` when given. An existing folder is no error with
  // intermediates.
  virtual void createDirectory(const std::string& path, bool withIntermediateDirectories,
                               std::optional<std::uint32_t> posixPermissions = std::nullopt) = 0;
  // Creates (or replaces) a file with `contents`; false on failure.
  virtual bool createFile(const std::string& path, const std::string& contents,
                          std::optional<std::uint32_t> posixPermissions = std::nullopt) = 0;
  // Writes a whole file; atomically means through a temporary file that is then
  // renamed into place.
  virtual void writeData(const std::string& path, const std::string& data, bool atomically) = 0;
  // Reads a whole file.
  virtual std::string contentsOfFile(const std::string& path) = 0;
  // Removes a file, a link (not its target) or a folder with everything in it.
  virtual void removeItem(const std::string& path) = 0;
  // Copies a file or folder; fails when the destination exists.
  virtual void copyItem(const std::string& source, const std::string& destination) = 0;
  // Copies as above and gives the copy `posixPermissions` through the copy itself
  // before it stands at the destination, never through the destination's name, so
  // that they reach nothing that a swap put there. A failing copy throws; a copy
  // whose permissions cannot be set stays in place, and the error that setting them
  // met is given back (none when they were set).
  virtual std::optional<PlatformError> copyItem(const std::string& source,
                                                const std::string& destination,
                                                std::uint32_t posixPermissions) = 0;
  virtual void setPosixPermissions(const std::string& path, std::uint32_t mode) = 0;
  // Creates a symbolic link at `path` whose target text is `destination`, unchanged.
  virtual void createSymbolicLink(const std::string& path, const std::string& destination) = 0;
  // Opens an existing file for appending, without creating or truncating it.
  virtual std::unique_ptr<FileHandle> openForWriting(const std::string& path) = 0;
};

// Forwards every call to another file manager; a test double derives from it and
// overrides only the calls it needs.
class ForwardingFileManager : public FileManager {
 public:
  explicit ForwardingFileManager(FileManager& target) : target_(target) {}

  std::string homeDirectoryForCurrentUser() override;
  std::vector<std::string> urlsForDirectory(SearchPathDirectory directory) override;
  std::string expandTildeInPath(const std::string& path) override;
  bool fileExists(const std::string& path, bool* isDirectory = nullptr) override;
  std::vector<std::string> contentsOfDirectory(const std::string& path) override;
  void createDirectory(const std::string& path, bool withIntermediateDirectories,
                       std::optional<std::uint32_t> posixPermissions = std::nullopt) override;
  bool createFile(const std::string& path, const std::string& contents,
                  std::optional<std::uint32_t> posixPermissions = std::nullopt) override;
  void writeData(const std::string& path, const std::string& data, bool atomically) override;
  std::string contentsOfFile(const std::string& path) override;
  void removeItem(const std::string& path) override;
  void copyItem(const std::string& source, const std::string& destination) override;
  std::optional<PlatformError> copyItem(const std::string& source, const std::string& destination,
                                        std::uint32_t posixPermissions) override;
  void setPosixPermissions(const std::string& path, std::uint32_t mode) override;
  void createSymbolicLink(const std::string& path, const std::string& destination) override;
  std::unique_ptr<FileHandle> openForWriting(const std::string& path) override;

 protected:
  FileManager& target() { return target_; }

 private:
  FileManager& target_;
};

}  // namespace qvd::platform
