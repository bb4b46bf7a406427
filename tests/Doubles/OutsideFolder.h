// A host folder outside every sandbox, for tests that point links of a sandbox at it
// and check that nothing reaches it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qvd::doubles {

// Made empty in the host's temporary folder and removed with everything in it when
// destroyed. snapshot() describes every entry below it, so that a test can compare
// the folder before and after.
class OutsideFolder {
 public:
  OutsideFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvd-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~OutsideFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OutsideFolder(const OutsideFolder&) = delete;
  OutsideFolder& operator=(const OutsideFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file below the folder, creating the folders above it.
  void write(const std::string& name, const std::string& contents) const {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream(file(name), std::ios::binary) << contents;
  }

  // Each entry below the folder, by its path inside it: its kind, its permission bits
  // and its content (a file's bytes, a link's target).
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      struct stat status {};
      lstat(entry.path().c_str(), &status);
      std::string description = std::to_string(status.st_mode) + " ";
      if (entry.is_symlink()) {
        description += "-> " + std::filesystem::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        description += bytes.str();
      }
      entries[entry.path().string().substr(path_.size())] = description;
    }
    return entries;
  }

 private:
  std::string path_;
};

}  // namespace qvd::doubles
