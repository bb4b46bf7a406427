// Whether this host can stand for a Mac's file system as the environment asks.
#pragma once

#include <optional>
#include <string>

namespace qvd::platform {

// Why the platform cannot start with the root folder the environment names; none when
// it can. QVD_ROOT must name an existing folder; unset (or empty), the host's "/"
// serves only where it has a /Users folder. Looks and creates nothing else.
std::optional<std::string> rootFolderRefusal();

}  // namespace qvd::platform
