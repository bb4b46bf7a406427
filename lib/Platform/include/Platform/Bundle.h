// The application's own bundle.
#pragma once

#include <optional>
#include <string>

#include "Platform/Override.h"

namespace qvd::platform {

// The main bundle: the "<Name>.app" folder around the running executable
// (Contents/MacOS/<executable>), or the executable's folder when it runs outside a
// bundle. The identifier is fixed at build time.
class Bundle {
 public:
  virtual ~Bundle();
  static Bundle& defaultInstance();
  static Bundle& main() { return Shared<Bundle>::get(); }

  virtual std::string bundlePath() = 0;  // macOS path
  virtual std::string bundleIdentifier() = 0;
  // The path of a resource in Contents/Resources; no value when it is missing.
  virtual std::optional<std::string> pathForResource(const std::string& name,
                                                     const std::string& type) = 0;
};

}  // namespace qvd::platform
