// Shared helpers of the installer's tests: the log's entries, host-side file facts and
// a look into the registry database.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Doubles/SqliteConnection.h"
#include "Platform/XMLDocument.h"
#include "Sandbox/Sandbox.h"

namespace qvd {

namespace testing_support {

using Lines = std::vector<std::string>;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline const std::string kAddInFolder = sandbox::Sandbox::kAddInFolder;
inline const std::string kProgram = kAddInFolder + "/Program";
inline const std::string kCustomization = kAddInFolder + "/Customization";
inline const std::string kHome = "/Users/tester";
inline const std::string kContainer = kHome + "/Library/Group Containers/UBF8T346G9.Office";
inline const std::string kThemes = kContainer + "/User Content.localized/Themes.localized";

// The log's entries, oldest first (see Sandbox::logEntries).
inline std::vector<std::string> logEntries(const sandbox::Sandbox& sandbox) {
  return sandbox.logEntries();
}

// The settings document of a text, as the install sequence loads it.
inline platform::XMLDocument settingsWith(const std::string& settings) {
  return platform::XMLDocument::fromData("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvd>" +
                                         settings + "</qvd>\n");
}

// The permission bits of a host item (following links); -1 when it is missing.
inline int modeOf(const std::string& hostPath) {
  struct stat status {};
  if (stat(hostPath.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

// Office's registry database of the sandbox, read directly.
class RegistryView {
 public:
  explicit RegistryView(const sandbox::Sandbox& sandbox)
      : connection_(sandbox.databaseHostPath(), SQLITE_OPEN_READWRITE) {}

  void execute(const std::string& sql) { connection_.exec(sql); }

  // The node of a key path below HKEY_CURRENT_USER ("Software\\...").
  std::optional<std::int64_t> node(const std::string& path) {
    std::int64_t parent = -1;
    std::size_t from = 0;
    while (true) {
      const auto slash = path.find('\\', from);
      const auto rows =
          connection_.rows("SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id=? AND name=?",
                           {parent, path.substr(from, slash - from)});
      if (rows.empty()) return std::nullopt;
      parent = integer(rows.front()[0]);
      if (slash == std::string::npos) return parent;
      from = slash + 1;
    }
  }

  // The values of a key path: name to (type, value as text).
  std::map<std::string, std::pair<std::int64_t, std::string>> values(const std::string& path) {
    std::map<std::string, std::pair<std::int64_t, std::string>> result;
    const auto key = node(path);
    if (!key) return result;
    for (const auto& row : connection_.rows(
             "SELECT name, type, CAST(value AS TEXT) FROM HKEY_CURRENT_USER_values WHERE node_id=?",
             {*key})) {
      result[row[0]] = {integer(row[1]), row[2]};
    }
    return result;
  }

  // The names of the keys directly below a key path.
  std::vector<std::string> subkeys(const std::string& path) {
    std::vector<std::string> names;
    const auto key = node(path);
    if (!key) return names;
    for (const auto& row : connection_.rows(
             "SELECT name FROM HKEY_CURRENT_USER WHERE parent_id=? ORDER BY name", {*key})) {
      names.push_back(row[0]);
    }
    return names;
  }

 private:
  // An integer column's text as a number (0 for NULL, as SQLite reads it).
  static std::int64_t integer(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
  }

  doubles::RawConnection connection_;
};

inline const std::string kAddInsKey = "Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns";

}  // namespace testing_support
}  // namespace qvd
