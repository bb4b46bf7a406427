// A file manager for tests that forwards to a real one and fails on demand.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FileManager.h"

namespace qvd::doubles {

enum class FileOperation {
  homeDirectoryForCurrentUser,
  urlsForDirectory,
  expandTildeInPath,
  fileExists,
  contentsOfDirectory,
  createDirectory,
  createFile,
  writeData,
  contentsOfFile,
  removeItem,
  copyItem,
  setPosixPermissions,
  createSymbolicLink,
  openForWriting,
  seekToEnd,  // calls of a handle from openForWriting
  write,
  close,
};

const char* toString(FileOperation operation);

// One recorded call. `path` is the item acted on (a copy's source); `secondPath` is a
// copy's destination or a link's target text.
struct FileCall {
  FileOperation operation;
  std::string path;
  std::string secondPath;
  bool operator==(const FileCall& other) const = default;
};

// Forwards every call to a real file manager (by default the POSIX one, on the
// current QVD_ROOT) and records it. Faults are switched on by name and stay on until
// clearFaults(); a failing call throws the platform's file error for the chosen errno
// and the call's macOS path, as the real manager would, except that fileExists
// answers false and createFile returns false. The first matching fault wins. The
// lookups (home folder, standard folders, tilde expansion) are recorded but never
// fail, except that noStandardFolders() empties the standard-folder lookup. Handles
// from openForWriting are wrapped the same way. One thread at a time.
class FaultyFileManager : public platform::ForwardingFileManager {
 public:
  FaultyFileManager();
  explicit FaultyFileManager(platform::FileManager& target);

  // Every changing call (create, write, remove, copy, set permissions, link, open for
  // writing, a handle's write) fails with EACCES, or EBUSY.
  FaultyFileManager& noPermission();
  FaultyFileManager& busy();
  // Every call that adds data (create a folder or file, write, copy, link, a handle's
  // write) fails with ENOSPC.
  FaultyFileManager& noSpace();
  // `operation` fails with `err`; when `path` is given, only for that path or an item
  // below it (for a copy, either path).
  FaultyFileManager& fail(FileOperation operation, int err,
                          std::optional<std::string> path = std::nullopt);
  // Every call on `path` or on an item below it fails with `err`.
  FaultyFileManager& failPath(const std::string& path, int err);
  // The standard-folder lookup finds no folder.
  FaultyFileManager& noStandardFolders();
  void clearFaults();

  const std::vector<FileCall>& calls() const { return calls_; }
  std::vector<FileCall> callsOf(FileOperation operation) const;
  void clearCalls() { calls_.clear(); }

  std::string homeDirectoryForCurrentUser() override;
  std::vector<std::string> urlsForDirectory(platform::SearchPathDirectory directory) override;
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
  // Recorded as a copy, then as setting the destination's permissions: a copy fault
  // throws, and a fault on the permissions is given back as their error once the
  // copy is made.
  std::optional<platform::PlatformError> copyItem(const std::string& source,
                                                  const std::string& destination,
                                                  std::uint32_t posixPermissions) override;
  void setPosixPermissions(const std::string& path, std::uint32_t mode) override;
  void createSymbolicLink(const std::string& path, const std::string& destination) override;
  std::unique_ptr<platform::FileHandle> openForWriting(const std::string& path) override;

  // Records the call, then throws when a fault matches it. Used by wrapped handles.
  void enter(FileOperation operation, const std::string& path, const std::string& secondPath = {});

 private:
  struct Fault {
    std::vector<FileOperation> operations;  // empty: every operation
    std::optional<std::string> path;
    int err;
  };
  const Fault* matchingFault(FileOperation operation, const std::string& path,
                             const std::string& secondPath) const;

  std::vector<Fault> faults_;
  std::vector<FileCall> calls_;
  bool noStandardFolders_ = false;
};

}  // namespace qvd::doubles
