/*
 * Decides whether QVD_ROOT, or the host's "/" when it is unset or empty, can stand for the Mac's
 * root, returning a refusal text or none. makeRootFolderCanonical separately rewrites a set
 * QVD_ROOT to its resolved absolute path.
 */
#include "Platform/RootFolderCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvd::platform {

namespace {

// 0 when `path` is a folder (links followed), else the errno that says why not.
int folderError(const char* path) {
  struct stat status {};
  // stat follows links, so a link to a folder passes; its errno, such as ENOENT, goes into the
  // refusal text.
  if (stat(path, &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

constexpr const char* kRemedy =
    " Set QVD_ROOT to the host folder that stands for the Mac's \"/\", for example one made "
    "by \"qvd_sandbox make\". Nothing was done.";

}  // namespace

std::optional<std::string> rootFolderRefusal() {
  const char* root = std::getenv("QVD_ROOT");
  if (root != nullptr && *root != '\0') {
    const int error = folderError(root);
    if (error == 0) return std::nullopt;
    return std::string("QVD_ROOT is \"") + root + "\", which is not a folder (" +
           std::strerror(error) + ")." + kRemedy;
  }
  if (folderError("/Users") == 0) return std::nullopt;
  return std::string(
             "QVD_ROOT is not set, and this host's \"/\" has no /Users folder, so it cannot "
             "stand for the Mac's \"/\".") +
         kRemedy;
}

void makeRootFolderCanonical() {
  const char* root = std::getenv("QVD_ROOT");
  if (root == nullptr || *root == '\0') return;
  // With a null buffer realpath allocates the result; setenv copies it, so it is freed after.
  char* canonical = realpath(root, nullptr);
  if (canonical == nullptr) return;
  setenv("QVD_ROOT", canonical, 1);
  std::free(canonical);
}

}  // namespace qvd::platform
