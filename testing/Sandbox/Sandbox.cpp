/*
 * Builds a throwaway platform file tree under one root folder for tests, shaped by SandboxOptions.
 * The constructor points QVD_ROOT and USER at the sandbox, then creates the user's Library, the
 * group container with its registration database (a plain file or one reached through a link), and
 * the add-in folder with the files the options ask for. Platform paths become host paths by
 * putting the root in front of them. The destructor restores both variables and, unless the tree
 * is to be kept, gives back write access and deletes it.
 */
#include "Sandbox/Sandbox.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Helpers/LogWriter.h"
#include "Platform/FileSystemView.h"

namespace fs = std::filesystem;

namespace qvd::sandbox {

// Creates the tables and a single root key, node 1 named Software under parent -1, where nodeOf
// starts its walk. The UNIQUE pairs allow one key per name under a parent and one value per name
// under a key, and names compare without case.
const char* const kOfficeSchema =
    "CREATE TABLE HKEY_CURRENT_USER (node_id INTEGER PRIMARY KEY ASC,\n"
    "  parent_id, name TEXT COLLATE nocase, write_time,\n"
    "  UNIQUE (parent_id, name));\n"
    "CREATE TABLE HKEY_CURRENT_USER_values (node_id INTEGER,\n"
    "  name TEXT COLLATE nocase, type INTEGER, value,\n"
    "  UNIQUE (node_id, name));\n"
    "CREATE TABLE db_metadata (schema_ver INTEGER, min_schema_ver INTEGER,\n"
    "  cache_table BINARY);\n"
    "INSERT INTO db_metadata VALUES (1, 1, NULL);\n"
    "INSERT INTO HKEY_CURRENT_USER (node_id, parent_id, name, write_time)\n"
    "  VALUES (1, -1, 'Software', NULL);\n";

const char* const kDefaultSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<qvd>\n"
    "  <setting name=\"autoBackupPath\" value=\"~/Documents/Quorvale Backup\"/>\n"
    "  <setting name=\"copyDefaultThemePotx\" value=\"1\"/>\n"
    "  <setting name=\"sync\" value=\"1\"/>\n"
    "</qvd>\n";

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Creates any missing parent folders and replaces existing contents. A failed write throws.
void writeHostFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  check(static_cast<bool>(out), "cannot write " + path.string());
}

const char* const kCompanionInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>CFBundleIdentifier</key>\n"
    "  <string>com.quorvale.qvdsync</string>\n"
    "  <key>CFBundleExecutable</key>\n"
    "  <string>qvdsync</string>\n"
    "</dict>\n"
    "</plist>\n";

}  // namespace

// Names the first three add-ins and numbers the rest from 4. A count of 5 gives the three names,
// then qvdAddIn4.ppam and qvdAddIn5.ppam; a count of 0 or less gives none.
std::vector<std::string> addInFiles(int count) {
  static const char* const kNamed[] = {"qvdMacOS.ppam", "qvdCharts.ppam", "qvdTables.ppam"};
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(i < 3 ? kNamed[i] : "qvdAddIn" + std::to_string(i + 1) + ".ppam");
  }
  return files;
}

std::string installApplication(const std::string& root, const std::string& bundleHostPath) {
  // A trailing slash leaves an empty filename, so the loop drops it: "/x/Foo.app/" becomes
  // "/x/Foo.app".
  fs::path bundle = bundleHostPath;
  while (bundle.has_parent_path() && !bundle.has_filename()) bundle = bundle.parent_path();
  const std::string name = bundle.filename().string();
  // The length test rejects a folder named just ".app".
  check(name.size() > 4 && name.ends_with(".app") && fs::is_directory(bundle),
        bundleHostPath + " is not an application bundle");
  const std::string macPath = "/Applications/" + name;
  const fs::path target = fs::path(root) / ("Applications/" + name);
  std::error_code error;
  // Any earlier copy is removed first so the result matches the bundle exactly.
  fs::remove_all(target, error);
  fs::create_directories(target.parent_path());
  // Hard links are tried first. If that fails, for example across file systems, the partial copy
  // is removed and a plain recursive copy is made instead.
  fs::copy(bundle, target, fs::copy_options::recursive | fs::copy_options::create_hard_links,
           error);
  if (error) {
    fs::remove_all(target, error);
    fs::copy(bundle, target, fs::copy_options::recursive, error);
    check(!error,
          "cannot copy " + bundleHostPath + " to " + target.string() + ": " + error.message());
  }
  return macPath;
}

void createOfficeDatabase(const std::string& hostPath) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    // Without a handle there is no connection message, so the text of the open result code is
    // used.
    const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    throw std::runtime_error("cannot create database " + hostPath + ": " + reason);
  }
  char* message = nullptr;
  const int created = sqlite3_exec(db, kOfficeSchema, nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  // The message is freed and the connection closed before the check, so neither leaks when it
  // throws. A file that already has these tables fails here.
  sqlite3_close(db);
  check(created == SQLITE_OK, "cannot create Office's tables: " + text);
}

std::string createLinkedOfficeDatabase(const std::string& containerHostPath) {
  const fs::path container = containerHostPath;
  const fs::path link = container / "MicrosoftRegistrationDB.reg";
  const fs::path file =
      container / "MicrosoftRegistrationDB" / "MicrosoftRegistrationDB_1700000000.reg";
  std::error_code error;
  // symlink_status also sees a dangling link, so a link counts as present even when its target is
  // missing.
  check(!fs::exists(fs::symlink_status(link, error)), link.string() + " is already there");
  check(!fs::exists(fs::symlink_status(file, error)), file.string() + " is already there");
  fs::create_directories(file.parent_path());
  createOfficeDatabase(file.string());
  // The link target is relative, so it resolves inside the container wherever the sandbox root
  // lies.
  fs::create_symlink(fs::path("MicrosoftRegistrationDB") / file.filename(), link);
  // Returns the real file, not the link.
  return file.string();
}

Sandbox::Sandbox(SandboxOptions options) : options_(std::move(options)) {
  // Saves each previous value, and whether it was set at all, so that restoreEnvironment can put
  // it back or unset it.
  if (const char* root = getenv("QVD_ROOT")) {
    hadRoot_ = true;
    previousRoot_ = root;
  }
  if (const char* user = getenv("USER")) {
    hadUser_ = true;
    previousUser_ = user;
  }
  if (options_.rootFolder.empty()) {
    std::string pattern = (fs::temp_directory_path() / "qvd-sandbox-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the folder.
    check(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    root_ = pattern;
  } else {
    const fs::path folder = fs::absolute(options_.rootFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    // A path that exists but is not a folder is reported as not_a_directory, unless an earlier
    // error was already recorded.
    if (!error && !fs::is_directory(folder, error) && !error) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    check(!error, "cannot make the folder " + folder.string() + ": " + error.message());
    // The destructor deletes the whole root, so a folder that already holds files is refused.
    check(fs::is_empty(folder), folder.string() + " is not empty; a sandbox needs an empty folder");
    // Without links or dots, so that host paths inside it start with it literally.
    root_ = fs::canonical(folder).string();
  }
  // These calls change the environment of the whole process, so code under test that reads
  // QVD_ROOT and USER sees the sandbox until the destructor restores them.
  setenv("QVD_ROOT", root_.c_str(), 1);
  setenv("USER", options_.userName.c_str(), 1);

  fs::create_directories(host(home() + "/Library"));
  if (options_.applicationsFolder) fs::create_directories(host("/Applications"));

  if (options_.officeContainer) {
    const fs::path container = host(this->container());
    fs::create_directories(container);
    if (options_.themesFolder) {
      fs::create_directories(container / "User Content.localized" / "Themes.localized");
    }
    // A database is made only inside a container. databaseFile_ records the host path of the real
    // file in either layout.
    if (options_.registryDatabase) {
      if (options_.linkedDatabase) {
        databaseFile_ = createLinkedOfficeDatabase(container.string());
      } else {
        databaseFile_ = (container / "MicrosoftRegistrationDB.reg").string();
        createOfficeDatabase(databaseFile_);
      }
    }
  }

  if (options_.addInFolder) {
    const std::string program = std::string(kAddInFolder) + "/Program";
    const std::string customization = std::string(kAddInFolder) + "/Customization";
    fs::create_directories(host(program));
    fs::create_directories(host(customization));
    // Each add-in file gets a single line that names it.
    for (const auto& addIn : options_.addIns) {
      writeFile(program + "/" + addIn, "add-in " + addIn + "\n");
    }
    if (options_.settingsFile) writeFile(program + "/Program.xml", options_.settings);
    if (options_.appleScript) writeFile(program + "/qvd.scpt", "-- compiled script\n");
    if (options_.companionApplication) {
      const std::string app = program + "/qvdsync.app/Contents";
      writeFile(app + "/Info.plist", kCompanionInfo);
      writeFile(app + "/MacOS/qvdsync", "#!/bin/sh\nexit 0\n");
      // Mode 0755, so the script can be run.
      fs::permissions(host(app + "/MacOS/qvdsync"),
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
    }
    if (options_.defaultTheme) writeFile(customization + "/Default Theme.potx", "theme\n");
  }
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // A kept tree is left for inspection; only the environment is restored.
  if (options_.keep) {
    restoreEnvironment();
    return;
  }
  // Give back write access wherever a test took it away, so that removal succeeds.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are not followed, so nothing outside the root is changed. Errors are ignored
    // throughout, because removal is best effort.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The iterator does not visit the root itself, so it is handled here.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
  restoreEnvironment();
}

void Sandbox::restoreEnvironment() const {
  if (hadRoot_) {
    setenv("QVD_ROOT", previousRoot_.c_str(), 1);
  } else {
    unsetenv("QVD_ROOT");
  }
  if (hadUser_) {
    setenv("USER", previousUser_.c_str(), 1);
  } else {
    unsetenv("USER");
  }
}

std::string Sandbox::host(const std::string& macPath) const {
  // Relative or empty paths come back unchanged; absolute ones get root_ in front.
  if (macPath.empty() || macPath.front() != '/') return macPath;
  return root_ + macPath;
}

std::string Sandbox::home() const {
  return "/Users/" + options_.userName;
}

std::string Sandbox::container() const {
  return home() + "/" + kGroupContainer;
}

std::string Sandbox::databasePath() const {
  return container() + "/MicrosoftRegistrationDB.reg";
}

std::string Sandbox::databaseHostPath() const {
  // The host path of the real database file, set only when the constructor created one.
  return databaseFile_;
}

std::string Sandbox::logHostPath() const {
  return host(LogWriter::path(home() + "/Library"));
}

std::string Sandbox::readLog() const {
  // Read where the platform writes it, whatever links lead there.
  std::ifstream in(platform::resolveInRoot(LogWriter::path(home() + "/Library")).path,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Sandbox::logEntries() const {
  // "YYYY-MM-DD HH:MM:SS +0000  ", 'd' standing for a digit.
  static const std::string kDatePrefix = "dddd-dd-dd dd:dd:dd +0000  ";
  // A line starts an entry when it matches the pattern: each 'd' needs a digit, and every other
  // character must match exactly.
  const auto startsEntry = [](const std::string& line) {
    if (line.size() < kDatePrefix.size()) return false;
    for (std::size_t i = 0; i < kDatePrefix.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (kDatePrefix[i] == 'd' ? !digit : line[i] != kDatePrefix[i]) return false;
    }
    return true;
  };
  std::vector<std::string> entries;
  std::istringstream lines(readLog());
  // Lines before the first entry are dropped. Each later line that does not start an entry is
  // added to the entry before it, after a newline.
  for (std::string line; std::getline(lines, line);) {
    if (startsEntry(line)) {
      entries.push_back(line.substr(kDatePrefix.size()));
    } else if (!entries.empty()) {
      // A continuation line, after its two blanks.
      entries.back() += '\n';
      entries.back() += line.starts_with("  ") ? line.substr(2) : line;
    }
  }
  return entries;
}

void Sandbox::writeFile(const std::string& macPath, const std::string& contents) const {
  writeHostFile(host(macPath), contents);
}

std::string Sandbox::readFile(const std::string& macPath) const {
  // Unlike readLog, a file that cannot be opened throws.
  std::ifstream in(platform::resolveInRoot(macPath).path, std::ios::binary);
  check(static_cast<bool>(in), "cannot read " + macPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qvd::sandbox
