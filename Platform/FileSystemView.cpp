// The macOS view of the host's file system: one host folder stands for "/", and every
// path is resolved inside it component by component, links included. Stateless; safe
// from any thread as long as nobody changes QVD_ROOT or USER meanwhile.
#include "Platform/FileSystemView.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Posix/Descriptor.h"

namespace qvd::platform {

namespace {

// As many links as the host follows in one path before it gives up with ELOOP.
constexpr int kMaximumLinks = 40;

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

// The non-empty components of a path, in order.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The target text of the link `name` in the folder `folder`; an empty target is
// ENOENT, as the host has it.
std::string linkTarget(int folder, const std::string& name, int* err) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) {
      *err = errno;
      return {};
    }
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) *err = ENOENT;
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::string rootFolder() {
  std::string root = environmentValue("QVD_ROOT");
  if (root.empty()) return "/";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

HostPath resolveInRoot(const std::string& macPath, FinalLink finalLink) {
  if (macPath.empty() || macPath.front() != '/') return {macPath, 0};
  const std::string root = rootFolder();
  if (root == "/") {
    std::string path;
    appendNormalisedAbsolutePath(path, macPath);
    return {path.empty() ? std::string("/") : path, 0};
  }

  std::deque<std::string> pending;
  for (auto& component : componentsOf(macPath)) pending.push_back(std::move(component));
  std::vector<std::string> resolved;  // real entries, folder by folder below the root
  std::vector<std::string> missing;   // from the first component that does not exist on
  int links = 0;

  Descriptor rootFolderFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFolderFd.valid() && errno != ENOENT) return {{}, errno};
  // The folder reached so far: the root's descriptor or `entered`.
  Descriptor entered(-1);
  int folder = rootFolderFd.get();

  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (!rootFolderFd.valid() || !missing.empty()) {
      if (name == "." || name == "..") return {{}, ENOENT};
      missing.push_back(std::move(name));
      continue;
    }
    if (name == ".") continue;
    if (name == "..") {
      // The resolved entries are real folders, so the host's ".." of the folder
      // reached is the one before it; at the root it stays there.
      if (resolved.empty()) continue;
      resolved.pop_back();
      if (resolved.empty()) {
        entered.reset(-1);
        folder = rootFolderFd.get();
        continue;
      }
      const int parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return {{}, errno};
      entered.reset(parent);
      folder = parent;
      continue;
    }

    struct stat status {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return {{}, errno};
      missing.push_back(std::move(name));
      continue;
    }
    const bool last = pending.empty();
    if (S_ISLNK(status.st_mode) && !(last && finalLink == FinalLink::keep)) {
      if (++links > kMaximumLinks) return {{}, ELOOP};
      int err = 0;
      const std::string target = linkTarget(folder, name, &err);
      if (err != 0) return {{}, err};
      const auto parts = componentsOf(target);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target.front() == '/') {
        resolved.clear();
        entered.reset(-1);
        folder = rootFolderFd.get();
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) return {{}, ENOTDIR};
      const int next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return {{}, errno};
      entered.reset(next);
      folder = next;
    }
    resolved.push_back(std::move(name));
  }

  std::string host = root;
  for (const auto& name : resolved) host += "/" + name;
  for (const auto& name : missing) host += "/" + name;
  return {host, 0};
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
