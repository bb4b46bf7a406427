// A temporary macOS-like root for tests, benchmarks and the demo.
#pragma once

#include <string>
#include <vector>

namespace qvd::sandbox {

// Office's registry tables, created as Office creates them.
extern const char* const kOfficeSchema;

// Creates an SQLite database with Office's registry tables at a host path, with the
// top key "Software" as node 1 (parent_id -1).
void createOfficeDatabase(const std::string& hostPath);

// Creates Office's registry database in a group container (a host folder, made when
// missing) as Office keeps it: MicrosoftRegistrationDB.reg, a symbolic link to
// MicrosoftRegistrationDB/MicrosoftRegistrationDB_1700000000.reg. Answers the
// database file's host path. Throws std::runtime_error when either is already there.
std::string createLinkedOfficeDatabase(const std::string& containerHostPath);

// The group container's path inside a user's home folder.
inline constexpr const char* kGroupContainer = "Library/Group Containers/UBF8T346G9.Office";

// The settings file Program/Program.xml that sandboxes place: the settings the
// installer reads.
extern const char* const kDefaultSettings;

struct SandboxOptions {
  std::string userName = "tester";
  bool officeContainer = true;   // ~/Library/Group Containers/UBF8T346G9.Office
  bool registryDatabase = true;  // MicrosoftRegistrationDB.reg with Office's tables
  bool linkedDatabase = true;    // ... as a link to MicrosoftRegistrationDB/..._<digits>.reg
  bool themesFolder = true;      // <container>/User Content.localized/Themes.localized
  bool addInFolder = true;       // the add-in folder with Program and Customization
  std::vector<std::string> addIns = {"qvdMacOS.ppam"};  // files in Program
  bool settingsFile = true;                             // Program/Program.xml with `settings`
  std::string settings = kDefaultSettings;
  bool appleScript = true;           // Program/qvd.scpt
  bool companionApplication = true;  // Program/qvdsync.app, a small bundle
  bool defaultTheme = true;          // Customization/Default Theme.potx
  bool applicationsFolder = true;    // /Applications
  // The host folder to lay the root out in (made when missing, refused when it holds
  // anything); empty for a fresh temporary folder.
  std::string rootFolder = {};
  bool keep = false;  // leave the root in place when the sandbox is destroyed
};

// File names of `count` add-ins for the Program folder: "qvdMacOS.ppam" (the add-in's
// main file) first, then "qvdCharts.ppam", "qvdTables.ppam" and numbered ones.
std::vector<std::string> addInFiles(int count);

// Places a copy of an application bundle (a host folder "<Name>.app") in the
// "/Applications" folder of a root, as it stands on a Mac, and answers its macOS path.
// Files are hard links where the file system allows, copies elsewhere. Throws
// std::runtime_error when the bundle cannot be placed.
std::string installApplication(const std::string& root, const std::string& bundleHostPath);

// Makes a root (a fresh temporary folder unless the options name one), lays out what
// the options ask for, and points QVD_ROOT and USER at it until it is destroyed; then
// restores both and removes the root unless the options keep it. One sandbox at a
// time per process.
class Sandbox {
 public:
  explicit Sandbox(SandboxOptions options = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  static constexpr const char* kAddInFolder =
      "/Library/Application Support/Microsoft/Office365/User Content.localized/"
      "Add-Ins.localized/Quorvale/Quorvale for presentations";

  const std::string& root() const { return root_; }    // host folder standing for "/"
  std::string host(const std::string& macPath) const;  // host path of a macOS path
  std::string home() const;                            // "/Users/<user>"
  std::string container() const;                       // Office's group container
  std::string databasePath() const;                    // macOS path of MicrosoftRegistrationDB.reg
  std::string databaseHostPath() const;                // host path of the real database file
  std::string logHostPath() const;                     // host path of qvdinstall.log
  std::string readLog() const;  // the log's content, "" when missing (links resolved in the root)
  // The log's entries, oldest first: each entry's message without its date, and for
  // an entry with an error, a line feed and the error's lines. An entry starts at a
  // line beginning "YYYY-MM-DD HH:MM:SS +0000  "; other lines belong to the entry above,
  // each without the two blanks that mark it as a continuation.
  std::vector<std::string> logEntries() const;

  // Writes a file (creating its folders) at a macOS path taken as it is written.
  void writeFile(const std::string& macPath, const std::string& contents) const;
  // Reads the file at a macOS path, its links resolved inside the root.
  std::string readFile(const std::string& macPath) const;

 private:
  void restoreEnvironment() const;

  SandboxOptions options_;
  std::string root_;
  std::string databaseFile_;
  std::string previousRoot_;
  std::string previousUser_;
  bool hadRoot_ = false;
  bool hadUser_ = false;
};

}  // namespace qvd::sandbox
