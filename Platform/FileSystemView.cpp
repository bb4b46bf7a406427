// The macOS view of the host's file system: one host folder stands for "/". Absolute
// macOS paths are normalised lexically before they are placed inside that folder, so
// that ".." can never climb out of it. Stateless; safe from any thread as long as
// nobody changes QVD_ROOT or USER meanwhile.
#include "Platform/FileSystemView.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::platform {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// "/a//b/./c/../d/" -> "/a/b/d"; ".." at the top stays at "/".
std::string normalisedAbsolutePath(const std::string& path) {
  std::string result;  // "/" and a component, for each component kept
  result.reserve(path.size());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + start, end - start);
    if (component == "..") {
      const std::size_t last = result.rfind('/');
      if (last != std::string::npos) result.resize(last);
    } else if (!component.empty() && component != ".") {
      result += '/';
      result += component;
    }
    start = end + 1;
  }
  if (result.empty()) return "/";
  return result;
}

}  // namespace

std::string rootFolder() {
  std::string root = environmentValue("QVD_ROOT");
  if (root.empty()) return "/";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string hostPath(const std::string& macPath) {
  if (macPath.empty() || macPath.front() != '/') return macPath;
  const std::string normalised = normalisedAbsolutePath(macPath);
  const std::string root = rootFolder();
  if (root == "/") return normalised;
  return normalised == "/" ? root : root + normalised;
}

std::string macPath(const std::string& hostPath) {
  const std::string root = rootFolder();
  if (root == "/") return hostPath;
  if (hostPath == root) return "/";
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/') {
    return hostPath.substr(root.size());
  }
  return hostPath;
}

std::string currentUserName() {
  std::string user = environmentValue("USER");
  if (!user.empty()) return user;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(geteuid());
}

std::string homeDirectoryForCurrentUser() {
  return "/Users/" + currentUserName();
}

}  // namespace qvd::platform
