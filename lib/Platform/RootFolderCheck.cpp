/*
 * Checks the environment before the program acts on any file. rootFolderRefusal gives a refusal
 * text when QVD_ROOT names no folder, or when it is unset or empty and the host's "/" has no
 * /Users folder. accountNameWarning warns when USER is empty or no plain account name, and shows
 * where "/Users/<USER>" leads. makeRootFolderCanonical replaces QVD_ROOT with its resolved path.
 * Each reads the environment at every call.
 */
#include "Platform/RootFolderCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Platform/FileSystemView.h"

namespace qvd::platform {

namespace {

// 0 when `path` is a folder (links followed), else the errno that says why not.
int folderError(const char* path) {
  struct stat status {};
  // stat follows links, so a link to a folder counts as a folder; a missing path gives ENOENT.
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

std::optional<std::string> accountNameWarning() {
  const char* user = std::getenv("USER");
  // An unset USER gives no warning; an empty one does.
  if (user == nullptr) return std::nullopt;
  const std::string name = user;
  if (name.empty()) {
    return "USER is empty, which counts as unset: the installer works in " +
           homeDirectoryForCurrentUser() +
           ", the home of the account it runs as, but looks for Office's registry database "
           "under /Users/Library. Set USER to the account.";
  }
  if (name != "." && name != ".." && name.find('/') == std::string::npos) return std::nullopt;
  const std::string home = "/Users/" + name;
  // Where that is, ".." climbing no higher than the root's "/".
  std::string resolved = std::filesystem::path(home).lexically_normal().generic_string();
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  std::string text = "USER is \"" + name +
                     "\", which is no account name (one without \"/\", other than \".\" and "
                     "\"..\"): the installer goes on with the home folder " +
                     home;
  // Example: USER "../x" gives home "/Users/../x", which normalises to "/x", so the text adds ",
  // which is /x inside the root".
  if (resolved != home) text += ", which is " + resolved + " inside the root";
  return text + ".";
}

void makeRootFolderCanonical() {
  const char* root = std::getenv("QVD_ROOT");
  if (root == nullptr || *root == '\0') return;
  // With a null buffer, realpath allocates the result; it is freed once setenv has copied it.
  char* canonical = realpath(root, nullptr);
  // An unresolvable root leaves QVD_ROOT as it was.
  if (canonical == nullptr) return;
  setenv("QVD_ROOT", canonical, 1);
  std::free(canonical);
}

}  // namespace qvd::platform
