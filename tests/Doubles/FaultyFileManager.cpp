/*
 * Wraps a forwarding file manager so that tests can record every file call and make chosen calls
 * fail. Each overridden call goes through enter, which appends a FileCall and then checks faults_
 * in the order they were added, throwing platform::fileError for the first match. fileExists and
 * createFile catch that error and answer false instead. Handles from openForWriting are wrapped so
 * that their calls go through the same enter. The home, standard-folder and tilde lookups are only
 * recorded and never reach the fault checks.
 */
#include "Doubles/FaultyFileManager.h"

#include <cerrno>

#include "Platform/Error.h"

namespace qvd::doubles {

using platform::FileHandle;
using platform::FileManager;

namespace {

// Used by noPermission and busy. Handle seeks and closes are absent, so an already opened handle
// can still seek and close under these faults.
const std::vector<FileOperation> kChangingOperations = {
    FileOperation::createDirectory,
    FileOperation::createFile,
    FileOperation::writeData,
    FileOperation::removeItem,
    FileOperation::copyItem,
    FileOperation::setPosixPermissions,
    FileOperation::createSymbolicLink,
    FileOperation::openForWriting,
    FileOperation::write,
};

// Used by noSpace. removeItem, setPosixPermissions and openForWriting are absent, so with a full
// disk a test can still remove files, change permissions and open files, but not write to them.
const std::vector<FileOperation> kAddingOperations = {
    FileOperation::createDirectory, FileOperation::createFile,         FileOperation::writeData,
    FileOperation::copyItem,        FileOperation::createSymbolicLink, FileOperation::write,
};

// Gives the writing flag for fileError: only the three reading operations give false, and every
// other operation, seekToEnd and close included, counts as writing.
bool isWriting(FileOperation operation) {
  switch (operation) {
    case FileOperation::fileExists:
    case FileOperation::contentsOfDirectory:
    case FileOperation::contentsOfFile:
      return false;
    default:
      return true;
  }
}

// Keeps a lone slash, so "/a/b//" becomes "/a/b" and "///" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The comparison is by text only, with no resolving of "..". For example, "/a/b/c" and "/a/b/"
// count as at or below "/a/b", but "/a/bc" does not. With "/" as the folder, the prefix is "/"
// itself, so every absolute path matches.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
  const std::string item = withoutTrailingSlashes(path);
  const std::string top = withoutTrailingSlashes(folder);
  if (item == top) return true;
  const std::string prefix = top == "/" ? top : top + "/";
  return item.compare(0, prefix.size(), prefix) == 0;
}

// A handle whose calls go through the fault checks of the manager that opened it.
class FaultyFileHandle final : public FileHandle {
 public:
  // owner_ is a reference, so the manager must outlive every handle it returned.
  FaultyFileHandle(std::unique_ptr<FileHandle> inner, FaultyFileManager& owner, std::string path)
      : inner_(std::move(inner)), owner_(owner), path_(std::move(path)) {}

  // Each call is checked under the path the handle was opened with, and the check runs before the
  // inner call, so an injected failure leaves the file untouched.
  void seekToEnd() override {
    owner_.enter(FileOperation::seekToEnd, path_);
    inner_->seekToEnd();
  }
  void write(const std::string& bytes) override {
    owner_.enter(FileOperation::write, path_);
    inner_->write(bytes);
  }
  void write(std::initializer_list<std::string_view> parts) override {
    owner_.enter(FileOperation::write, path_);
    inner_->write(parts);
  }
  void close() override {
    owner_.enter(FileOperation::close, path_);
    inner_->close();
  }

 private:
  std::unique_ptr<FileHandle> inner_;
  FaultyFileManager& owner_;
  std::string path_;
};

}  // namespace

// Any value outside the listed cases falls through to "?".
const char* toString(FileOperation operation) {
  switch (operation) {
    case FileOperation::homeDirectoryForCurrentUser:
      return "homeDirectoryForCurrentUser";
    case FileOperation::urlsForDirectory:
      return "urlsForDirectory";
    case FileOperation::expandTildeInPath:
      return "expandTildeInPath";
    case FileOperation::fileExists:
      return "fileExists";
    case FileOperation::contentsOfDirectory:
      return "contentsOfDirectory";
    case FileOperation::createDirectory:
      return "createDirectory";
    case FileOperation::createFile:
      return "createFile";
    case FileOperation::writeData:
      return "writeData";
    case FileOperation::contentsOfFile:
      return "contentsOfFile";
    case FileOperation::removeItem:
      return "removeItem";
    case FileOperation::copyItem:
      return "copyItem";
    case FileOperation::setPosixPermissions:
      return "setPosixPermissions";
    case FileOperation::createSymbolicLink:
      return "createSymbolicLink";
    case FileOperation::openForWriting:
      return "openForWriting";
    case FileOperation::seekToEnd:
      return "seekToEnd";
    case FileOperation::write:
      return "write";
    case FileOperation::close:
      return "close";
  }
  return "?";
}

FaultyFileManager::FaultyFileManager() : FaultyFileManager(FileManager::defaultInstance()) {}
FaultyFileManager::FaultyFileManager(FileManager& target) : ForwardingFileManager(target) {}

FaultyFileManager& FaultyFileManager::noPermission() {
  faults_.push_back({kChangingOperations, std::nullopt, EACCES});
  return *this;
}
FaultyFileManager& FaultyFileManager::busy() {
  faults_.push_back({kChangingOperations, std::nullopt, EBUSY});
  return *this;
}
FaultyFileManager& FaultyFileManager::noSpace() {
  faults_.push_back({kAddingOperations, std::nullopt, ENOSPC});
  return *this;
}
FaultyFileManager& FaultyFileManager::fail(FileOperation operation, int err,
                                           std::optional<std::string> path) {
  // A fault for one operation, optionally limited to a path.
  faults_.push_back({{operation}, std::move(path), err});
  return *this;
}
FaultyFileManager& FaultyFileManager::failPath(const std::string& path, int err) {
  // An empty operation list matches every operation passed to enter, reads and handle calls
  // included.
  faults_.push_back({{}, path, err});
  return *this;
}
FaultyFileManager& FaultyFileManager::noStandardFolders() {
  noStandardFolders_ = true;
  return *this;
}
// Recorded calls are kept; clearCalls empties them separately.
void FaultyFileManager::clearFaults() {
  faults_.clear();
  noStandardFolders_ = false;
}

std::vector<FileCall> FaultyFileManager::callsOf(FileOperation operation) const {
  std::vector<FileCall> selected;
  for (const auto& call : calls_) {
    if (call.operation == operation) selected.push_back(call);
  }
  return selected;
}

const FaultyFileManager::Fault* FaultyFileManager::matchingFault(
    FileOperation operation, const std::string& path, const std::string& secondPath) const {
  for (const auto& fault : faults_) {
    // An empty list stands for every operation.
    bool operationMatches = fault.operations.empty();
    for (const auto candidate : fault.operations) operationMatches |= candidate == operation;
    if (!operationMatches) continue;
    // A link's second path is its target text, not an item that the call touches.
    const bool secondIsItem = operation == FileOperation::copyItem;
    if (fault.path && !isAtOrBelow(path, *fault.path) &&
        !(secondIsItem && isAtOrBelow(secondPath, *fault.path))) {
      continue;
    }
    // The first matching fault wins. For example, after failPath("/a", EIO) and then noSpace(),
    // writeData("/a/f") throws EIO.
    return &fault;
  }
  return nullptr;
}

void FaultyFileManager::enter(FileOperation operation, const std::string& path,
                              const std::string& secondPath) {
  // The call is recorded before the check, so failing calls still show in calls().
  calls_.push_back({operation, path, secondPath});
  const Fault* fault = matchingFault(operation, path, secondPath);
  if (fault == nullptr) return;
  // For example, fail(copyItem, EACCES, "/src") with a copy from "/src/x" to "/dst/x" throws for
  // "/src/x" as a read. A fault with no path, or one covering "/dst", throws for "/dst/x" as a
  // write.
  if (operation == FileOperation::copyItem) {
    // A copy fails on its destination, unless the fault names only the source.
    const bool sourceOnly =
        fault->path && isAtOrBelow(path, *fault->path) && !isAtOrBelow(secondPath, *fault->path);
    throw platform::fileError(fault->err, sourceOnly ? path : secondPath, !sourceOnly);
  }
  throw platform::fileError(fault->err, path, isWriting(operation));
}

std::string FaultyFileManager::homeDirectoryForCurrentUser() {
  // Lookups skip enter, so no fault can reach them.
  calls_.push_back({FileOperation::homeDirectoryForCurrentUser, {}, {}});
  return ForwardingFileManager::homeDirectoryForCurrentUser();
}
std::vector<std::string> FaultyFileManager::urlsForDirectory(
    platform::SearchPathDirectory directory) {
  calls_.push_back({FileOperation::urlsForDirectory, {}, {}});
  // The target is not asked at all while noStandardFolders is on.
  if (noStandardFolders_) return {};
  return ForwardingFileManager::urlsForDirectory(directory);
}
std::string FaultyFileManager::expandTildeInPath(const std::string& path) {
  calls_.push_back({FileOperation::expandTildeInPath, path, {}});
  return ForwardingFileManager::expandTildeInPath(path);
}
bool FaultyFileManager::fileExists(const std::string& path, bool* isDirectory) {
  // An injected fault becomes a plain false answer, and *isDirectory is left as it was.
  try {
    enter(FileOperation::fileExists, path);
  } catch (const platform::PlatformError&) {
    return false;
  }
  return ForwardingFileManager::fileExists(path, isDirectory);
}
std::vector<std::string> FaultyFileManager::contentsOfDirectory(const std::string& path) {
  enter(FileOperation::contentsOfDirectory, path);
  return ForwardingFileManager::contentsOfDirectory(path);
}
void FaultyFileManager::createDirectory(const std::string& path, bool withIntermediateDirectories,
                                        std::optional<std::uint32_t> posixPermissions) {
  enter(FileOperation::createDirectory, path);
  ForwardingFileManager::createDirectory(path, withIntermediateDirectories, posixPermissions);
}
bool FaultyFileManager::createFile(const std::string& path, const std::string& contents,
                                   std::optional<std::uint32_t> posixPermissions) {
  // A fault makes the call return false without creating the file.
  try {
    enter(FileOperation::createFile, path);
  } catch (const platform::PlatformError&) {
    return false;
  }
  return ForwardingFileManager::createFile(path, contents, posixPermissions);
}
void FaultyFileManager::writeData(const std::string& path, const std::string& data,
                                  bool atomically) {
  enter(FileOperation::writeData, path);
  ForwardingFileManager::writeData(path, data, atomically);
}
std::string FaultyFileManager::contentsOfFile(const std::string& path) {
  enter(FileOperation::contentsOfFile, path);
  return ForwardingFileManager::contentsOfFile(path);
}
void FaultyFileManager::removeItem(const std::string& path) {
  enter(FileOperation::removeItem, path);
  ForwardingFileManager::removeItem(path);
}
void FaultyFileManager::copyItem(const std::string& source, const std::string& destination) {
  enter(FileOperation::copyItem, source, destination);
  ForwardingFileManager::copyItem(source, destination);
}
std::optional<platform::PlatformError> FaultyFileManager::copyItem(const std::string& source,
                                                                   const std::string& destination,
                                                                   std::uint32_t posixPermissions) {
  // A copy fault throws before anything is copied. Otherwise the real copy runs first, so the
  // permission check below sees an existing destination. An injected permission error is returned
  // instead of thrown, and it replaces the error the real copy reported. The calls are recorded as
  // copyItem, then setPosixPermissions.
  enter(FileOperation::copyItem, source, destination);
  auto permissionsError = ForwardingFileManager::copyItem(source, destination, posixPermissions);
  try {
    enter(FileOperation::setPosixPermissions, destination);
  } catch (const platform::PlatformError& injected) {
    return injected;
  }
  return permissionsError;
}
void FaultyFileManager::setPosixPermissions(const std::string& path, std::uint32_t mode) {
  enter(FileOperation::setPosixPermissions, path);
  ForwardingFileManager::setPosixPermissions(path, mode);
}
void FaultyFileManager::createSymbolicLink(const std::string& path,
                                           const std::string& destination) {
  // The second path is the link's target text, which matchingFault never matches against a fault's
  // path.
  enter(FileOperation::createSymbolicLink, path, destination);
  ForwardingFileManager::createSymbolicLink(path, destination);
}
std::unique_ptr<FileHandle> FaultyFileManager::openForWriting(const std::string& path) {
  // The fault is checked before the real file is opened; the real handle is then wrapped under the
  // same path.
  enter(FileOperation::openForWriting, path);
  return std::make_unique<FaultyFileHandle>(ForwardingFileManager::openForWriting(path), *this,
                                            path);
}

}  // namespace qvd::doubles
