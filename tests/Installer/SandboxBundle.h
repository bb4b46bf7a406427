// The application's bundle for the installer's tests, with its resources in a sandbox.
#pragma once

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

#include "Doubles/ResourceBundle.h"
#include "Sandbox/Sandbox.h"

namespace qvd::testing_support {

// The bundle's resources of the source tree.
inline const std::string kSourceResources = QVD_SOURCE_RESOURCES;
inline const std::string kResources = "/Applications/Quorvale Installer.app/Contents/Resources";

// A bundle whose resources lie in the sandbox: the source tree's resources, less those
// named in `without`, plus `extra` files (name to contents). Hand it in as the
// services' bundle. Lives as long as the sandbox.
class SandboxBundle : public doubles::ResourceBundle {
 public:
  explicit SandboxBundle(const sandbox::Sandbox& sandbox,
                         std::initializer_list<std::string> without = {},
                         std::map<std::string, std::string> extra = {})
      : ResourceBundle(kResources, "/Applications/Quorvale Installer.app") {
    const std::filesystem::path folder = sandbox.host(kResources);
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(kSourceResources)) {
      const std::string name = entry.path().filename().string();
      if (std::find(without.begin(), without.end(), name) != without.end()) continue;
      std::filesystem::copy_file(entry.path(), folder / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    for (const auto& [name, contents] : extra) sandbox.writeFile(kResources + "/" + name, contents);
  }
};

}  // namespace qvd::testing_support
