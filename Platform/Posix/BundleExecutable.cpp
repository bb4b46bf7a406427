#include "Platform/Posix/BundleExecutable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Platform/Error.h"
#include "Platform/FileSystemView.h"
#include "Platform/XMLDocument.h"

namespace qvd::platform {

namespace {

std::string lastComponentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isExecutableFile(const std::string& host) {
  struct stat status {};
  return stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(host.c_str(), X_OK) == 0;
}

}  // namespace

// A string value of a bundle's XML property list (Contents/Info.plist); no value when
// the list or the key is missing or the list cannot be read.
std::optional<std::string> infoValue(const std::string& bundle, const std::string& key) {
  const HostPath list = resolveInRoot(bundle + "/Contents/Info.plist");
  if (list.error != 0) return std::nullopt;
  std::ifstream file(list.path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  try {
    const auto document = XMLDocument::fromData(contents.str());
    const auto nodes = document.nodesForXPath("/plist/dict/key[. = '" + key +
                                              "']/following-sibling::*[1][self::string]");
    if (nodes.empty()) return std::nullopt;
    return nodes.front().stringValue();
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

// The host path of a bundle's executable: Contents/MacOS/<CFBundleExecutable>, else
// the bundle's base name, resolved inside the view. A name that is not a plain file
// name is refused. `bundle` is the bundle's macOS path.
std::optional<std::string> bundleExecutable(const std::string& bundle) {
  std::string name = infoValue(bundle, "CFBundleExecutable").value_or("");
  if (name.empty()) {
    name = lastComponentOf(bundle);
    if (name.size() < 4) return std::nullopt;
    name.resize(name.size() - std::string(".app").size());
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const HostPath executable = resolveInRoot(bundle + "/Contents/MacOS/" + name);
  if (executable.error != 0 || !isExecutableFile(executable.path)) return std::nullopt;
  return executable.path;
}

}  // namespace qvd::platform
