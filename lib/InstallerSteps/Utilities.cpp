#include "InstallerSteps/Utilities.h"

#include <cstdio>

#include "InstallerSteps/InstallerSettings.h"
#include "Platform/Error.h"
#include "Platform/URL.h"

namespace qvd {

void Utilities::createSymlink(platform::FileManager& fileManager, const std::string& source,
                              const std::string& destination) {
  // Address the link itself: with a trailing "/" the file system would resolve a
  // link to a folder and the removal would reach into its target.
  std::string linkPath = destination;
  while (linkPath.size() > 1 && linkPath.back() == '/') linkPath.pop_back();

  try {
    fileManager.removeItem(linkPath);
  } catch (const platform::PlatformError& error) {
    const bool nothingThere =
        error.domain() == platform::NSCocoaErrorDomain && error.code() == platform::fileNoSuchFile;
    if (!nothingThere) throw;
  }
  fileManager.createSymbolicLink(linkPath, source);
}

void Utilities::createSupportEmail(platform::ProcessInfo& processInfo,
                                   platform::Workspace& workspace, const std::string& body) {
  const auto version = processInfo.operatingSystemVersion();
  char versionText[96];
  std::snprintf(versionText, sizeof versionText, "macOS %ld.%ld.%ld",
                static_cast<long>(version.majorVersion), static_cast<long>(version.minorVersion),
                static_cast<long>(version.patchVersion));

  platform::URLComponents components;
  components.scheme = "mailto";
  components.path = installer::kSupportAddress;
  components.queryItems = {{"subject", std::string("QV install issues ") + versionText},
                           {"body", body}};
  const auto url = components.url();
  if (!url) return;

  workspace.openURL(*url);  // its result is not looked at
  log(url->absoluteString());
}

}  // namespace qvd
