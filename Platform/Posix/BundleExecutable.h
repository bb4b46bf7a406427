// The executable of an application bundle, as the workspace and the process launcher
// start it.
#pragma once

#include <optional>
#include <string>

namespace qvd::platform {

// A string value of a bundle's XML property list (Contents/Info.plist; `bundle` is the
// bundle's macOS path); none when the list or the key is missing or the list cannot
// be read.
std::optional<std::string> infoValue(const std::string& bundle, const std::string& key);

// The host path of a bundle's executable: Contents/MacOS/<CFBundleExecutable>, else
// the bundle's base name, resolved inside the view; none when it is not an executable
// file. A name that is not a plain file name is refused. `bundle` is the bundle's
// macOS path.
std::optional<std::string> bundleExecutable(const std::string& bundle);

}  // namespace qvd::platform
