// The folder of one test process, made by the test entries: the process's sandbox root
// (QVD_ROOT) and its temporary folder (TMPDIR) live in it, so that what one process
// makes never meets another's, and what its tests leave behind shows. It is removed
// when the process that made it ends, through exit() too (a death test's child ends
// that way); a child forked without a new program never removes it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qvd::test {

namespace detail {

inline std::string& processFolderPath() {
  static std::string path;
  return path;
}
inline pid_t& processFolderOwner() {
  static pid_t owner = 0;
  return owner;
}
inline void removeProcessFolder() {
  if (processFolderPath().empty() || getpid() != processFolderOwner()) return;
  std::error_code ignored;
  std::filesystem::remove_all(processFolderPath(), ignored);
}

}  // namespace detail

// Makes `$TMPDIR/qvd-test-XXXXXX` with `root/` and `tmp/` in it, points QVD_ROOT and
// TMPDIR at them and USER at a fixed account name; "" when it cannot.
inline std::string makeProcessFolder() {
  std::string folder = (std::filesystem::temp_directory_path() / "qvd-test-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return "";
  detail::processFolderPath() = folder;
  detail::processFolderOwner() = getpid();
  std::atexit(detail::removeProcessFolder);
  for (const char* sub : {"/root", "/tmp"}) {
    if (mkdir((folder + sub).c_str(), 0700) != 0) return "";
  }
  setenv("QVD_ROOT", (folder + "/root").c_str(), 1);
  setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  setenv("USER", "tester", 1);
  return folder;
}

// What the tests left in the process's temporary folder, by name; reported on standard
// error, under the name of the program.
inline std::vector<std::string> reportLeftovers(const char* program) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(detail::processFolderPath() + "/tmp", error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  if (!names.empty()) {
    std::fprintf(stderr, "%s: the tests left these behind in the temporary folder:\n", program);
    for (const auto& name : names) std::fprintf(stderr, "  %s\n", name.c_str());
  }
  return names;
}

}  // namespace qvd::test
