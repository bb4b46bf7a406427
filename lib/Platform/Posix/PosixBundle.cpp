// The main bundle on the host: found from /proc/self/exe. Paths are macOS paths; when
// the executable lies outside the macOS view they are its host paths unchanged. Inside
// the view a resource is looked up through the view's resolver, links included.
#include <fcntl.h>

#include <filesystem>
#include <string>

#include "Platform/BuildSettings.h"
#include "Platform/Bundle.h"
#include "Platform/FileSystemView.h"

namespace qvd::platform {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Looks its folder up at every call; keeps no state.
class HostBundle final : public Bundle {
 public:
  std::string bundlePath() override { return macPath(bundleHostPath()); }

  std::string bundleIdentifier() override { return build::kBundleIdentifier; }

  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) override {
    const std::string bundle = bundleHostPath();
    const bool inBundle = endsWith(bundle, ".app");
    const std::string fileName = type.empty() ? name : name + "." + type;
    if (fileName.empty() || fileName.find('/') != std::string::npos) return std::nullopt;
    const std::string hostResource = bundle + (inBundle ? "/Contents/Resources/" : "/") + fileName;
    const std::string resource = macPath(hostResource);
    const bool inView = rootFolder() == "/" || resource != hostResource;
    const Descriptor found(inView ? openInRoot(resource, O_PATH)
                                  : ::open(hostResource.c_str(), O_PATH | O_CLOEXEC));
    if (!found.valid()) return std::nullopt;
    return resource;
  }

 private:
  // "<Name>.app" around Contents/MacOS/<executable>, else the executable's folder.
  static std::string bundleHostPath() {
    std::error_code error;
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error || executable.empty()) return ".";
    const std::string folder = executable.substr(0, executable.rfind('/'));
    if (endsWith(folder, "/Contents/MacOS")) {
      const std::string bundle = folder.substr(0, folder.size() - 15);
      if (endsWith(bundle, ".app")) return bundle;
    }
    return folder.empty() ? "/" : folder;
  }
};

}  // namespace

Bundle::~Bundle() = default;

Bundle& Bundle::defaultInstance() {
  static HostBundle instance;
  return instance;
}

}  // namespace qvd::platform
