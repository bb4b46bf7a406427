// A main bundle for tests whose resources lie in a folder of the test's choosing.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "Platform/BuildSettings.h"
#include "Platform/Bundle.h"
#include "Platform/FileSystemView.h"

namespace qvd::doubles {

// Answers resources from `resources` (a macOS path) and `bundlePath` as its own path.
// Put it in place with platform::ScopedOverride<platform::Bundle>.
class ResourceBundle : public platform::Bundle {
 public:
  ResourceBundle(std::string resources, std::string bundlePath = "/Applications/Installer.app")
      : resources_(std::move(resources)), bundlePath_(std::move(bundlePath)) {}

  std::string bundlePath() override { return bundlePath_; }
  std::string bundleIdentifier() override { return platform::build::kBundleIdentifier; }
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) override {
    const std::string path = resources_ + "/" + (type.empty() ? name : name + "." + type);
    const platform::HostPath host = platform::resolveInRoot(path);
    struct stat status {};
    if (host.error != 0 || stat(host.path.c_str(), &status) != 0) return std::nullopt;
    return path;
  }

 private:
  std::string resources_;
  std::string bundlePath_;
};

}  // namespace qvd::doubles
