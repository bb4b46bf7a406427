// Shared helpers of the installer's tests: access to the delegate's steps, the log's
// entries, host-side file facts and a look into the registry database.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "AppDelegate.h"
#include "Platform/XMLDocument.h"
#include "Sandbox/Sandbox.h"

namespace qvd {

// Reaches the delegate's private steps.
class AppDelegateTestAccess {
 public:
  explicit AppDelegateTestAccess(AppDelegate& delegate) : delegate_(delegate) {}

  static std::string_view registrationTemplate() { return AppDelegate::registrationTemplate(); }
  static std::optional<std::string> getSetting(const platform::XMLDocument& document,
                                               const std::string& key) {
    return AppDelegate::getSetting(document, key);
  }

  void registerAddIns() { delegate_.registerAddIns(); }
  void copyAppleScript(platform::FileManager& fileManager) {
    delegate_.copyAppleScript(fileManager);
  }
  void createAutoBackupPath(platform::FileManager& fileManager,
                            const platform::XMLDocument& settings) {
    delegate_.createAutoBackupPath(fileManager, settings);
  }
  void copyDefaultThemePotx(platform::FileManager& fileManager,
                            const platform::XMLDocument& settings) {
    delegate_.copyDefaultThemePotx(fileManager, settings);
  }
  void runAndLinkSync(platform::FileManager& fileManager, const platform::XMLDocument& settings) {
    delegate_.runAndLinkSync(fileManager, settings);
  }

 private:
  AppDelegate& delegate_;
};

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

// The log's entries, oldest first: each entry's message, and its error text after a
// line feed when the entry has one.
inline std::vector<std::string> logEntries(const sandbox::Sandbox& sandbox) {
  // "YYYY-MM-DD HH:MM:SS +0000  " starts an entry.
  const std::string shape = "dddd-dd-dd dd:dd:dd +0000  ";
  const auto startsEntry = [&](const std::string& line) {
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
  };
  std::vector<std::string> entries;
  std::istringstream lines(sandbox.readLog());
  std::string line;
  while (std::getline(lines, line)) {
    if (startsEntry(line)) {
      entries.push_back(line.substr(shape.size()));
    } else if (!entries.empty()) {
      entries.back() += "\n" + line;
    }
  }
  return entries;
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
  explicit RegistryView(const sandbox::Sandbox& sandbox) {
    sqlite3_open_v2(sandbox.databaseHostPath().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  }
  ~RegistryView() { sqlite3_close(db_); }
  RegistryView(const RegistryView&) = delete;
  RegistryView& operator=(const RegistryView&) = delete;

  void execute(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + text);
  }

  // The node of a key path below HKEY_CURRENT_USER ("Software\\...").
  std::optional<std::int64_t> node(const std::string& path) {
    std::int64_t parent = -1;
    std::size_t from = 0;
    while (true) {
      const auto slash = path.find('\\', from);
      const std::string name = path.substr(from, slash - from);
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db_, "SELECT node_id FROM HKEY_CURRENT_USER WHERE parent_id=? AND name=?",
                         -1, &statement, nullptr);
      sqlite3_bind_int64(statement, 1, parent);
      sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      const bool found = sqlite3_step(statement) == SQLITE_ROW;
      if (found) parent = sqlite3_column_int64(statement, 0);
      sqlite3_finalize(statement);
      if (!found) return std::nullopt;
      if (slash == std::string::npos) return parent;
      from = slash + 1;
    }
  }

  // The values of a key path: name to (type, value as text).
  std::map<std::string, std::pair<std::int64_t, std::string>> values(const std::string& path) {
    std::map<std::string, std::pair<std::int64_t, std::string>> result;
    const auto key = node(path);
    if (!key) return result;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT name, type, CAST(value AS TEXT) FROM HKEY_CURRENT_USER_values "
                       "WHERE node_id=?",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, *key);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto text = [&](int column) {
        const auto* bytes = sqlite3_column_text(statement, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
      };
      result[text(0)] = {sqlite3_column_int64(statement, 1), text(2)};
    }
    sqlite3_finalize(statement);
    return result;
  }

  // The names of the keys directly below a key path.
  std::vector<std::string> subkeys(const std::string& path) {
    std::vector<std::string> names;
    const auto key = node(path);
    if (!key) return names;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT name FROM HKEY_CURRENT_USER WHERE parent_id=? ORDER BY name",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, *key);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

inline const std::string kAddInsKey = "Software\\Microsoft\\Office\\16.0\\PowerPoint\\AddIns";

}  // namespace testing_support
}  // namespace qvd
