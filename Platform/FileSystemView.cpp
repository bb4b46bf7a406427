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

// Appends "/a//b/./c/../d/" as "/a/b/d" to `out`; ".." at the top stays at the top
// and never takes away what `out` held before.
void appendNormalisedAbsolutePath(std::string& out, const std::string& path) {
  const std::size_t top = out.size();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + start, end - start);
    if (component == "..") {
      const std::size_t last = out.rfind('/');
      if (last != std::string::npos && last >= top) out.resize(last);
    } else if (!component.empty() && component != ".") {
      out += '/';
      out += component;
    }
    start = end + 1;
  }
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
  // The root folder as rootFolder() gives it, read without a copy of its own.
  const char* value = std::getenv("QVD_ROOT");
  std::string_view root = value != nullptr ? value : "";
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || root == "/") root = {};
  std::string result;
  result.reserve(root.size() + macPath.size());
  result += root;
  appendNormalisedAbsolutePath(result, macPath);
  if (result.size() == root.size()) return root.empty() ? std::string("/") : result;
  return result;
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
