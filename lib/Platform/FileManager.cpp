/*
 * Defines the out-of-line destructors of FileHandle and FileManager and a ForwardingFileManager
 * whose every method here passes its arguments unchanged to target_ and hands back target_'s
 * result as is. Nothing is checked, changed or cached on the way, so results, thrown errors and
 * side effects are all target_'s.
 */
#include "Platform/FileManager.h"

namespace qvd::platform {

// Both destructors are defaulted here, so their one definition lives in this file rather than in
// each user of the header.
FileHandle::~FileHandle() = default;
FileManager::~FileManager() = default;

std::string ForwardingFileManager::homeDirectoryForCurrentUser() {
  return target_.homeDirectoryForCurrentUser();
}
std::vector<std::string> ForwardingFileManager::urlsForDirectory(SearchPathDirectory directory) {
  return target_.urlsForDirectory(directory);
}
std::string ForwardingFileManager::expandTildeInPath(const std::string& path) {
  return target_.expandTildeInPath(path);
}
// The isDirectory out-parameter is passed on untouched, so whether it may be null is up to
// target_.
bool ForwardingFileManager::fileExists(const std::string& path, bool* isDirectory) {
  return target_.fileExists(path, isDirectory);
}
std::vector<std::string> ForwardingFileManager::contentsOfDirectory(const std::string& path) {
  return target_.contentsOfDirectory(path);
}
void ForwardingFileManager::createDirectory(const std::string& path,
                                            bool withIntermediateDirectories,
                                            std::optional<std::uint32_t> posixPermissions) {
  target_.createDirectory(path, withIntermediateDirectories, posixPermissions);
}
bool ForwardingFileManager::createFile(const std::string& path, const std::string& contents,
                                       std::optional<std::uint32_t> posixPermissions) {
  return target_.createFile(path, contents, posixPermissions);
}
// What atomically means is up to target_; the forwarder neither checks it nor changes it.
void ForwardingFileManager::writeData(const std::string& path, const std::string& data,
                                      bool atomically) {
  target_.writeData(path, data, atomically);
}
std::string ForwardingFileManager::contentsOfFile(const std::string& path) {
  return target_.contentsOfFile(path);
}
void ForwardingFileManager::removeItem(const std::string& path) {
  target_.removeItem(path);
}
void ForwardingFileManager::copyItem(const std::string& source, const std::string& destination) {
  target_.copyItem(source, destination);
}
// This overload returns an optional PlatformError where the two-argument one returns nothing, and
// the forwarder keeps that difference by returning target_'s value.
std::optional<PlatformError> ForwardingFileManager::copyItem(const std::string& source,
                                                             const std::string& destination,
                                                             std::uint32_t posixPermissions) {
  return target_.copyItem(source, destination, posixPermissions);
}
void ForwardingFileManager::setPosixPermissions(const std::string& path, std::uint32_t mode) {
  target_.setPosixPermissions(path, mode);
}
void ForwardingFileManager::createSymbolicLink(const std::string& path,
                                               const std::string& destination) {
  target_.createSymbolicLink(path, destination);
}
// Ownership of the new handle goes straight from target_ to the caller.
std::unique_ptr<FileHandle> ForwardingFileManager::openForWriting(const std::string& path) {
  return target_.openForWriting(path);
}

}  // namespace qvd::platform
