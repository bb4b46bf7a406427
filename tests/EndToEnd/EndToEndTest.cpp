// The built application end to end: its executable runs in a sandbox with the terminal
// presentation, the test answers its dialogs and its panel on standard input, and then
// looks at the exit, the log, the registry database's rows and the placed files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Doubles/FolderSwap.h"
#include "Doubles/OutsideFolder.h"
#include "InstallerProcess.h"
#include "Sandbox/Inspection.h"
#include "Sandbox/Sandbox.h"

namespace qvd::endtoend {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kDashes(35, '-');
const std::string kProgram = std::string(sandbox::Sandbox::kAddInFolder) + "/Program";
const std::string kCustomization = std::string(sandbox::Sandbox::kAddInFolder) + "/Customization";
const std::string kHome = "/Users/tester";
const std::string kContainer = kHome + "/Library/Group Containers/UBF8T346G9.Office";
const std::string kThemes = kContainer + "/User Content.localized/Themes.localized";
const std::string kScripts = kHome + "/Library/Application Scripts/com.microsoft.Powerpoint";
const std::string kBackup = kHome + "/Documents/Quorvale Backup";

// The dialogs' texts and buttons.
const Lines kNotInstalledDialog = {
    "PowerPoint does not seem to be installed on your machine.",
    "Please install PowerPoint and restart your machine to enable 'Quorvale for presentations'.",
    "OK"};
const Lines kSuccessDialog = {
    "Thank you!", "Please open PowerPoint to start using Quorvale for presentations.", "OK"};
const Lines kErrorDialog = {
    "An unexpected error occurred enabling Quorvale for presentations in PowerPoint.",
    "We will try again when you log into your Mac next time.", "OK", "Help"};
const Lines kSkipDialog = {
    "Would you really like to skip enabling 'Quorvale for presentations' in PowerPoint?",
    "If you skip for now, we will try again when you log into your Mac next time.", "Skip for now",
    "Try again"};
// The permission panel's texts.
const Lines kPanel = {
    "To finalize the Quorvale for presentations installation, please enable access to 'Files and "
    "Folders' - see example below. Settings should open automatically.",
    "Waiting for permissions...", "Need help? support@"};

const std::string kPrivacySettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders";

sandbox::SandboxOptions twoAddIns() {
  sandbox::SandboxOptions options;
  options.addIns = sandbox::addInFiles(2);
  return options;
}

// Waits until `done` holds; false when the deadline passed first.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// How often the permission panel checks access.
constexpr auto kPollInterval = 1s;

// Counts the items made in a host folder (inotify), not below it: each access check of
// the installer writes its probe file there, so the count tells that it polled.
class CreationCount {
 public:
  explicit CreationCount(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DONT_FOLLOW) < 0) {
      throw std::runtime_error("cannot watch " + folder);
    }
  }
  ~CreationCount() { close(fd_); }
  CreationCount(const CreationCount&) = delete;
  CreationCount& operator=(const CreationCount&) = delete;

  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if ((event->mask & IN_CREATE) != 0) ++count_;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

std::string percentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The decoded query items of a URL, by name.
std::map<std::string, std::string> queryItems(const std::string& url) {
  std::map<std::string, std::string> items;
  const auto question = url.find('?');
  if (question == std::string::npos) return items;
  std::istringstream query(url.substr(question + 1));
  for (std::string item; std::getline(query, item, '&');) {
    const auto equals = item.find('=');
    items[percentDecoded(item.substr(0, equals))] =
        equals == std::string::npos ? "" : percentDecoded(item.substr(equals + 1));
  }
  return items;
}

// One scenario's world: a sandbox with the application bundle in its /Applications,
// and an `xdg-open` first on the installer's PATH that records what it is asked to
// open. The companion application records that it was started.
class Scene {
 public:
  explicit Scene(sandbox::SandboxOptions options = twoAddIns()) : sandbox_(std::move(options)) {
    application_ = sandbox::installApplication(sandbox_.root(), QVD_BUNDLE_HOST_PATH);
    writeExecutable(tools() + "/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + tools() + "/opened'\n");
    const std::string companion = sandbox_.host(kProgram + "/qvdsync.app/Contents/MacOS/qvdsync");
    if (fs::exists(companion)) {
      writeExecutable(companion, "#!/bin/sh\n: > '" + tools() + "/companion-started'\n");
    }
  }

  sandbox::Sandbox& sandbox() { return sandbox_; }
  std::string host(const std::string& macPath) const { return sandbox_.host(macPath); }

  // Starts the installer as the given macOS version, without a display: the copy in
  // the root's /Applications, or the executable at another host path; QVD_ROOT names
  // the root, or is `root` (taken from the root's folder when relative).
  std::unique_ptr<InstallerProcess> start(const std::string& systemVersion,
                                          std::optional<std::string> executable = {},
                                          std::optional<std::string> root = {}) {
    const char* path = std::getenv("PATH");
    return std::make_unique<InstallerProcess>(
        executable.value_or(sandbox_.host(application_ + "/Contents/MacOS/qvdinstall")),
        std::map<std::string, std::optional<std::string>>{
            {"QVD_ROOT", root.value_or(sandbox_.root())},
            {"USER", "tester"},
            {"QVD_SYSTEM_VERSION", systemVersion},
            {"PATH", tools() + ":" + (path ? path : "/usr/bin:/bin")},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"QVD_APPEARANCE", std::nullopt}},
        sandbox_.root());
  }

  // What xdg-open was asked to open, in order.
  Lines opened() const { return linesOf(tools() + "/opened"); }
  bool companionStarted() const { return fs::exists(tools() + "/companion-started"); }

  // The log's entries without the registry store's own lines about keys and values,
  // the "macOS " line cut before the stand-in's build text.
  Lines flow() const {
    Lines entries;
    for (auto entry : sandbox_.logEntries()) {
      if (entry.starts_with("HKEY_CURRENT_USER\\")) continue;
      if (entry.starts_with("macOS ")) entry = entry.substr(0, entry.find(" (Build"));
      entries.push_back(entry);
    }
    return entries;
  }

  // Waits until xdg-open has been asked to open `count` things.
  ::testing::AssertionResult waitForOpened(std::size_t count) const {
    eventually([&] { return opened().size() >= count; });
    if (opened().size() == count) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdg-open was asked " << opened().size() << " times";
  }

  // Waits until the log's last entry is `entry`.
  ::testing::AssertionResult waitForLogEntry(const std::string& entry) const {
    if (eventually([&] {
          const auto entries = sandbox_.logEntries();
          return !entries.empty() && entries.back() == entry;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the log does not end with \"" << entry << "\"";
  }

  Lines rows() const { return sandbox::addInRegistryRows(view(), false); }
  Lines placed() const { return sandbox::placedItems(view()); }
  std::string item(const std::string& macPath) const {
    return sandbox::describeItem(view(), macPath);
  }
  bool exists(const std::string& macPath) const { return item(macPath).rfind("missing", 0) != 0; }
  std::string marker() const { return view().markerPath(); }

  // The add-in names (file names without ".ppam") in the order the Program folder
  // lists them, which is the order of their registration.
  Lines addInsInListingOrder() const {
    Lines names;
    for (const auto& entry : fs::directory_iterator(sandbox_.host(kProgram))) {
      std::string name = entry.path().filename().string();
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (lower.ends_with(".ppam")) names.push_back(name.substr(0, name.size() - 5));
    }
    return names;
  }

  // Runs SQL on the registry database.
  void execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(sandbox_.databaseHostPath().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  // A non-empty folder ".qvdinstall" in the group container: the probe's atomic write
  // cannot replace it, an operating-system refusal even for root.
  void refuseAccess() const { fs::create_directories(host(kContainer + "/.qvdinstall/held")); }
  void grantAccess() const { fs::remove_all(host(kContainer + "/.qvdinstall")); }

 private:
  sandbox::RootView view() const { return {sandbox_.root(), "tester"}; }
  std::string tools() const { return sandbox_.root() + "/.e2e-tools"; }

  static void writeExecutable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path);
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  static Lines linesOf(const std::string& path) {
    Lines lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  sandbox::Sandbox sandbox_;
  std::string application_;
};

// The log lines of a registration of `names`, in that order.
Lines registered(const Lines& names) {
  Lines lines;
  for (const auto& name : names) lines.push_back(name + " registered");
  return lines;
}

// The log lines of the install sequence after the registration, up to "Done".
Lines placementFlow() {
  const std::string theme = kCustomization + "/Default Theme.potx";
  const std::string placedTheme = kThemes + "/Default Theme.potx";
  return {kScripts + " created",
          kProgram + "/qvd.scpt copied to " + kScripts + "/qvd.scpt",
          "Permissions for " + kScripts + "/qvd.scpt set to 0600",
          "Program.xml loaded",
          kBackup + " created",
          "Checking if " + theme + " exists...",
          "copyDefaultThemePotx=1",
          "Checking if " + kThemes + " exists...",
          "Removing " + placedTheme,
          "Copying " + theme + " to " + placedTheme,
          theme + " copied to " + placedTheme,
          "Permissions for " + placedTheme + " set to 0644",
          "Running QV Sync...",
          "Symlink for QV Sync created",
          "Done"};
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The rows of the add-ins' keys and values in a fresh database after registering
// `names` in that order: the key path from Software up to AddIns is made by the first
// (nodes 2 to 6), and each add-in's key takes the next free node, from `firstNode` on.
Lines expectedRows(const Lines& names, int firstNode = 7) {
  const std::string addIns = sandbox::kAddInsKeyPath;
  std::map<std::string, Lines> byPath;
  byPath[addIns] = {"HKEY_CURRENT_USER  node_id=6 parent_id=5 name='AddIns' write_time=blob(8)  (" +
                    addIns + ")"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string node = std::to_string(firstNode + static_cast<int>(i));
    byPath[addIns + "\\" + names[i]] = {
        "HKEY_CURRENT_USER  node_id=" + node + " parent_id=6 name='" + names[i] +
            "' write_time=blob(8)  (" + addIns + "\\" + names[i] + ")",
        "HKEY_CURRENT_USER_values  node_id=" + node + " name='AutoLoad' type=4 value=1",
        "HKEY_CURRENT_USER_values  node_id=" + node + " name='Path' type=1 value='" + kProgram +
            "/" + names[i] + ".ppam'"};
  }
  Lines rows;
  for (const auto& [path, lines] : byPath) rows.insert(rows.end(), lines.begin(), lines.end());
  return rows;
}

// The placed items after a complete install.
Lines installedItems(const std::string& marker) {
  return {"folder 0700  " + kScripts,
          "file   0600  " + kScripts + "/qvd.scpt",
          "folder 0755  " + kBackup,
          "file   0644  " + kThemes + "/Default Theme.potx",
          "link         /Applications/QV Sync -> " + kProgram + "/qvdsync.app",
          "file   0644  " + marker};
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { umask(022); }
};

TEST_F(EndToEnd, MarkerPresentEndsAtOnceBeforeAnyLogLine) {
  Scene scene;
  scene.sandbox().writeFile(scene.marker(), "");
  auto installer = scene.start("27.0.0");
  ASSERT_TRUE(installer->finish());
  // The terminal says why, in one line, and which marker to remove.
  EXPECT_EQ(installer->output(),
            "Quorvale for presentations is already installed for this user; to install it "
            "again, remove the marker " +
                scene.marker() + " (on this host " + scene.host(scene.marker()) + ").\n");
  EXPECT_FALSE(fs::exists(scene.sandbox().logHostPath()));
  EXPECT_EQ(scene.rows(), Lines{});
  EXPECT_EQ(scene.opened(), Lines{});
}

TEST_F(EndToEnd, OfficeMissingShowsTheNotInstalledDialogAndEnds) {
  for (const bool fileInItsPlace : {false, true}) {
    SCOPED_TRACE(fileInItsPlace ? "a file in the container's place" : "no container");
    sandbox::SandboxOptions options = twoAddIns();
    options.officeContainer = false;
    Scene scene(options);
    if (fileInItsPlace) scene.sandbox().writeFile(kContainer, "not a folder\n");

    auto installer = scene.start("27.0.0");
    ASSERT_TRUE(installer->waitForAll(kNotInstalledDialog));
    installer->answer("OK");
    ASSERT_TRUE(installer->finish());

    EXPECT_EQ(scene.flow(), (Lines{kDashes, "macOS Version 27.0.0", "PowerPoint not installed"}));
    // Nothing of the launch ran after the terminate: no probe, no privacy settings.
    EXPECT_EQ(scene.opened(), Lines{});
    EXPECT_EQ(installer->output().find("Waiting for permissions..."), std::string::npos);
    EXPECT_FALSE(scene.exists(scene.marker()));
    EXPECT_EQ(fileInItsPlace, scene.exists(kContainer));
  }
}

TEST_F(EndToEnd, AccessGrantedAtOnceInstallsEverythingAndEnds) {
  Scene scene;
  scene.sandbox().writeFile(kContainer + "/.qvdinstall", "left over from an earlier run\n");
  auto installer = scene.start("27.0.0");
  ASSERT_TRUE(installer->waitForAll(kSuccessDialog));
  installer->answer("OK");
  ASSERT_TRUE(installer->finish());

  const Lines order = scene.addInsInListingOrder();
  EXPECT_EQ(scene.flow(),
            concat({{kDashes, "macOS Version 27.0.0"}, registered(order), placementFlow()}));
  EXPECT_EQ(scene.rows(), expectedRows(order));
  EXPECT_EQ(scene.placed(), installedItems(scene.marker()));
  EXPECT_EQ(scene.sandbox().readFile(kScripts + "/qvd.scpt"), "-- compiled script\n");
  EXPECT_TRUE(scene.companionStarted());
  // No waiting: no privacy settings, no panel; the probe file is gone.
  EXPECT_EQ(scene.opened(), Lines{});
  EXPECT_EQ(installer->output().find("Waiting for permissions..."), std::string::npos);
  EXPECT_FALSE(scene.exists(kContainer + "/.qvdinstall"));
}

TEST_F(EndToEnd, AccessRefusedThenGrantedWhileThePanelPolls) {
  Scene scene;
  scene.refuseAccess();
  CreationCount probes(scene.host(kContainer));
  auto installer = scene.start("27.0.0");
  ASSERT_TRUE(installer->waitForAll(kPanel));
  ASSERT_TRUE(scene.waitForOpened(1));
  // Refused probes log nothing; the panel keeps waiting: two more polls are seen.
  const int shown = probes.count();
  ASSERT_TRUE(eventually([&] { return probes.count() >= shown + 2; }))
      << "the panel polled " << probes.count() - shown << " times";
  EXPECT_EQ(scene.flow(), (Lines{kDashes, "macOS Version 27.0.0", "Opening privacy settings..."}));
  EXPECT_EQ(scene.opened(), Lines{kPrivacySettings});

  scene.grantAccess();
  ASSERT_TRUE(installer->waitForAll(kSuccessDialog));
  installer->answer("OK");
  ASSERT_TRUE(installer->finish());

  const Lines order = scene.addInsInListingOrder();
  EXPECT_EQ(scene.flow(), concat({{kDashes, "macOS Version 27.0.0", "Opening privacy settings..."},
                                  registered(order),
                                  placementFlow()}));
  EXPECT_EQ(scene.rows(), expectedRows(order));
  EXPECT_EQ(scene.placed(), installedItems(scene.marker()));
  EXPECT_EQ(scene.opened(), Lines{kPrivacySettings});
}

// Ctrl-C in the terminal, or SIGTERM from elsewhere, while the panel waits ends the
// installer by that signal, as a shell tells it (130 and 143), not with status 0; the
// log's last entry is the last one the flow wrote.
TEST_F(EndToEnd, ASignalEndsTheWaitingInstallerByThatSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    Scene scene;
    scene.refuseAccess();
    auto installer = scene.start("27.0.0");
    ASSERT_TRUE(installer->waitForAll(kPanel));
    ASSERT_EQ(kill(installer->pid(), signal), 0);
    EXPECT_FALSE(installer->finish());
    const auto status = installer->waitStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    EXPECT_EQ(scene.flow().back(), "Opening privacy settings...");
  }
}

TEST_F(EndToEnd, CancelThenTryAgainThenSkipForNow) {
  Scene scene;
  scene.refuseAccess();
  CreationCount probes(scene.host(kContainer));
  auto installer = scene.start("27.0.0");
  // The panel is answered as the dialogs are: numbered choices, then a prompt.
  ASSERT_TRUE(
      installer->waitForAll({kPanel[0], kPanel[1], "  1) Need help? support@", "  2) Cancel\n> "}));

  installer->answer("2");
  ASSERT_TRUE(installer->waitForAll(kSkipDialog));
  installer->answer("Try again");  // back to waiting, nothing relaunched
  ASSERT_TRUE(scene.waitForLogEntry("Try again"));
  ASSERT_TRUE(installer->waitForAll({"The installer goes on waiting for access.", "  2) Cancel"}));
  installer->answer("maybe");
  ASSERT_TRUE(
      installer->waitFor("Please answer with a number from 1 to 2, \"help\" or \"cancel\"."));

  installer->answer("cancel");
  ASSERT_TRUE(installer->waitForAll(kSkipDialog));
  // Access comes while the skip dialog is open: no access check runs meanwhile. The
  // panel's next poll falls due at the latest one interval after its last one, which
  // came before the dialog; once that time has passed, the installer answers a line
  // typed then, with the dialog still open: it has run past the poll's due time, and
  // made no probe and installed nothing.
  const int probesBefore = probes.count();
  const auto pollDue = std::chrono::steady_clock::now() + kPollInterval;
  scene.grantAccess();
  std::this_thread::sleep_until(pollDue);
  installer->answer("neither");
  ASSERT_TRUE(installer->waitFor("Please "));  // a line that names no button
  EXPECT_EQ(probes.count(), probesBefore);
  EXPECT_EQ(scene.rows(), Lines{});
  installer->answer("Skip for now");
  ASSERT_TRUE(installer->finish());

  EXPECT_EQ(scene.flow(), (Lines{kDashes, "macOS Version 27.0.0", "Opening privacy settings...",
                                 "Try again", "Skip for now"}));
  EXPECT_EQ(scene.rows(), Lines{});
  EXPECT_FALSE(scene.exists(scene.marker()));
  EXPECT_FALSE(scene.exists(kScripts));
}

TEST_F(EndToEnd, SkipDialogBeforeMacOS27SkipForNowEnds) {
  Scene scene;
  scene.refuseAccess();
  auto installer = scene.start("26.4.1");
  ASSERT_TRUE(installer->waitForAll(kSkipDialog));
  installer->answer("Skip for now");
  ASSERT_TRUE(installer->finish());

  EXPECT_EQ(scene.flow(), (Lines{kDashes, "macOS Version 26.4.1", "Skip for now"}));
  // Before macOS 27 there is no panel and no privacy settings.
  EXPECT_EQ(installer->output().find("Waiting for permissions..."), std::string::npos);
  EXPECT_EQ(scene.opened(), Lines{});
  EXPECT_EQ(scene.rows(), Lines{});
}

TEST_F(EndToEnd, TryAgainBeforeMacOS27RelaunchesAProcessThatStartsOver) {
  Scene scene;
  scene.refuseAccess();
  auto installer = scene.start("26.4.1");
  ASSERT_TRUE(installer->waitForAll(kSkipDialog));
  scene.grantAccess();
  installer->answer("Try again");
  // The relaunched process says so, finds access granted and installs.
  ASSERT_TRUE(installer->waitFor("The installer has started over."));
  ASSERT_TRUE(installer->waitForAll(kSuccessDialog));
  installer->answer("OK");
  ASSERT_TRUE(installer->finish());
  // The relaunched installer took the first one's place (one process), and the
  // companion application.
  EXPECT_EQ(installer->endedProcesses(), 2);

  const Lines order = scene.addInsInListingOrder();
  EXPECT_EQ(scene.flow(), concat({{kDashes, "macOS Version 26.4.1", "Try again",
                                   "Restarting application...", kDashes, "macOS Version 26.4.1"},
                                  registered(order),
                                  placementFlow()}));
  EXPECT_EQ(scene.rows(), expectedRows(order));
  EXPECT_EQ(scene.placed(), installedItems(scene.marker()));
}

TEST_F(EndToEnd, TryAgainRelaunchesWhateverFormTheRootIsNamedIn) {
  Scene scene;
  const std::string root = scene.sandbox().root();
  const std::string name = fs::path(root).filename().string();
  const std::string link = root + ".link";
  fs::create_directory_symlink(root, link);
  struct Case {
    const char* what;
    std::string root;  // relative ones are taken from the root's own folder
  };
  const std::vector<Case> cases = {
      {"a link", link},
      {"relative", "../" + name},
      {"with \"..\" and \".\"", root + "/Applications/../."},
      {"with a trailing \"/\"", root + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scene.host(kHome + "/Library/Logs"));
    scene.refuseAccess();
    auto installer = scene.start("26.4.1", std::nullopt, c.root);
    ASSERT_TRUE(installer->waitForAll(kSkipDialog));
    installer->answer("Try again");
    ASSERT_TRUE(installer->waitForAll(kSkipDialog));  // the relaunched installer's
    installer->answer("Skip for now");
    ASSERT_TRUE(installer->finish());
    EXPECT_EQ(installer->endedProcesses(), 1);
    EXPECT_EQ(scene.flow(),
              (Lines{kDashes, "macOS Version 26.4.1", "Try again", "Restarting application...",
                     kDashes, "macOS Version 26.4.1", "Skip for now"}));
  }
  fs::remove(link);
}

TEST_F(EndToEnd, TryAgainWhileTheBundleIsSwappedRelaunchesInPlaceOrLeavesTheOneInstaller) {
  // The bundle's folder is swapped for a link to a copy outside the root while "Try
  // again" relaunches: the relaunch takes this process's place with the bundle inside
  // the root, or fails and leaves this process alone, waiting. Nothing else runs.
  Scene scene;
  scene.refuseAccess();
  const std::string bundle =
      scene.host("/Applications/" + fs::path(QVD_BUNDLE_HOST_PATH).filename().string());
  doubles::OutsideFolder decoy;
  fs::copy(bundle, decoy.path(), fs::copy_options::recursive);
  int relaunched = 0;
  int failed = 0;
  for (int round = 0; round < doubles::raceRounds(20); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto installer = scene.start("26.4.1");
    ASSERT_TRUE(installer->waitForAll(kSkipDialog));
    doubles::FolderSwap swap(bundle, decoy.path());
    swap.start();
    installer->answer("Try again");
    // The relaunched installer's dialog, or the word that the relaunch failed.
    const std::string waits = "The installer now waits until it is ended";
    bool again = false;
    for (int i = 0; i < 400 && !again; ++i) {
      again = installer->waitFor(kSkipDialog[0], 50ms);
      if (installer->output().find(waits) != std::string::npos) break;
    }
    swap.stop();
    const bool refused = installer->output().find(waits) != std::string::npos;
    const std::string& output = installer->output();
    ASSERT_NE(again, refused) << output;
    if (refused) {
      EXPECT_NE(output.find("Failed to restart application: "), std::string::npos) << output;
    }
    // One installer, the first process: the relaunch replaced it or did not happen.
    EXPECT_EQ(installer->running(), std::vector<pid_t>{installer->pid()}) << output;
    if (again) {
      ++relaunched;
      installer->answer("Skip for now");
      EXPECT_TRUE(installer->finish());
    } else {
      ++failed;
    }
    fs::remove_all(scene.host(kHome + "/Library/Logs"));
  }
  EXPECT_GT(relaunched + failed, 0);
}

TEST_F(EndToEnd, TryAgainWithPipedAnswersKeepsTheTerminalUntilTheLastRelaunchEnds) {
  // All answers are in the pipe before the first dialog: each installer reads only its
  // own line, so the relaunched ones find theirs, and the command ends with the last.
  Scene scene;
  scene.refuseAccess();
  auto installer = scene.start("26.4.1");
  installer->answer("Try again");
  installer->answer("2");
  installer->answer("Skip for now");
  ASSERT_TRUE(installer->finish());

  EXPECT_EQ(installer->endedProcesses(), 1);
  EXPECT_EQ(scene.flow(),
            (Lines{kDashes, "macOS Version 26.4.1", "Try again", "Restarting application...",
                   kDashes, "macOS Version 26.4.1", "Try again", "Restarting application...",
                   kDashes, "macOS Version 26.4.1", "Skip for now"}));
  const std::string& output = installer->output();
  EXPECT_EQ(output.find("end of input"), std::string::npos) << output;
  // The log is named once, with the first dialog.
  const std::string logLine =
      "The installer writes its log to " + kHome + "/Library/Logs/qvdinstall.log";
  EXPECT_EQ(output.find(logLine), output.rfind(logLine)) << output;
  EXPECT_LT(output.find(logLine), output.find(kSkipDialog[0])) << output;
}

TEST_F(EndToEnd, TryAgainThatCannotRelaunchSaysWhyAndWaits) {
  struct Case {
    const char* what;
    bool fromTheBuild;  // else the copy in the root, made unrunnable meanwhile
    std::string cause;
  };
  const std::vector<Case> cases = {
      // Started from the build folder against the sandbox root: its bundle path is not
      // inside the root.
      {"bundle outside the root", true, "because there is no such file"},
      {"executable that may not be run", false, "You don\u2019t have permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.refuseAccess();
    const std::string copy =
        scene.host("/Applications/" + fs::path(QVD_BUNDLE_HOST_PATH).filename().string() +
                   "/Contents/MacOS/qvdinstall");
    auto installer = c.fromTheBuild ? scene.start("26.4.1", std::string(QVD_BUNDLE_HOST_PATH) +
                                                                "/Contents/MacOS/qvdinstall")
                                    : scene.start("26.4.1");
    ASSERT_TRUE(installer->waitForAll(kSkipDialog));
    if (!c.fromTheBuild) {
      // A file of its own (the sandbox's bundle shares the build's by hard links), that
      // may no longer be run.
      fs::copy_file(copy, copy + ".own");
      fs::rename(copy + ".own", copy);
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    }
    installer->answer("Try again");
    ASSERT_TRUE(installer->waitForAll(
        {"Failed to restart application: ", "The installer now waits until it is ended"}));
    Lines flow;
    eventually([&] {
      flow = scene.flow();
      return flow.size() >= 5;
    });
    ASSERT_EQ(flow.size(), 5u) << ::testing::PrintToString(flow);
    EXPECT_EQ(flow[3], "Restarting application...");
    EXPECT_TRUE(flow[4].starts_with("Failed to restart application: ")) << flow[4];
    EXPECT_NE(flow[4].find(c.cause), std::string::npos) << flow[4];
    // The terminal shows the log line's text.
    EXPECT_NE(installer->output().find(flow[4] + "\n"), std::string::npos) << installer->output();
  }
}

TEST_F(EndToEnd, InputEndingAtTheClosingDialogSaysOnlyWhatHappens) {
  // The panel waits; access comes, the install ends with its dialog, and the input
  // ends while that dialog is open: it takes "OK" and the installer ends, and nothing
  // says it goes on waiting.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "error dialog" : "success dialog");
    Scene scene;
    if (fails) {
      scene.execute(
          "CREATE TRIGGER refuse BEFORE INSERT ON HKEY_CURRENT_USER "
          "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    }
    scene.refuseAccess();
    auto installer = scene.start("27.0.0");
    ASSERT_TRUE(installer->waitForAll(kPanel));
    scene.grantAccess();
    ASSERT_TRUE(installer->waitForAll(fails ? kErrorDialog : kSuccessDialog));
    ASSERT_TRUE(installer->finish());
    const std::string& output = installer->output();
    EXPECT_NE(output.find("(end of input: OK)\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("goes on waiting"), std::string::npos) << output;
    EXPECT_EQ(scene.exists(scene.marker()), !fails);
  }
}

TEST_F(EndToEnd, FailingSecondAddInEndsWithTheErrorDialogWhoseHelpMailsTheError) {
  Scene scene;
  const Lines order = scene.addInsInListingOrder();
  ASSERT_EQ(order.size(), 2u);
  scene.execute("CREATE TRIGGER refuse BEFORE INSERT ON HKEY_CURRENT_USER WHEN NEW.name = '" +
                order[1] + "' BEGIN SELECT RAISE(ABORT, 'no room for this add-in'); END;");

  auto installer = scene.start("27.0.0");
  ASSERT_TRUE(installer->waitForAll(kErrorDialog));
  installer->answer("Help");
  ASSERT_TRUE(installer->finish());

  const Lines flow = scene.flow();
  ASSERT_EQ(flow.size(), 5u) << ::testing::PrintToString(flow);
  EXPECT_EQ(Lines(flow.begin(), flow.begin() + 3),
            (Lines{kDashes, "macOS Version 27.0.0", order[0] + " registered"}));
  const std::string failure = "Unexpected error in checkAccess()\n";
  ASSERT_TRUE(flow[3].starts_with(failure)) << flow[3];
  const std::string errorText = flow[3].substr(failure.size());
  EXPECT_NE(errorText.find("no room for this add-in (code: 19)"), std::string::npos) << errorText;
  EXPECT_NE(errorText.find(order[1]), std::string::npos) << errorText;

  // "Help" opened the support e-mail with the error's text as its body, and logged it.
  const Lines opened = scene.opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("mailto:support@")) << opened[0];
  EXPECT_EQ(flow[4], opened[0]);
  const auto items = queryItems(opened[0]);
  EXPECT_EQ(items.at("subject"), "QV install issues macOS 27.0.0");
  EXPECT_EQ(items.at("body"), errorText);

  // The first add-in stays registered; the sequence stopped before the AppleScript.
  EXPECT_EQ(scene.rows(), expectedRows({order[0]}));
  EXPECT_FALSE(scene.exists(kScripts));
  EXPECT_FALSE(scene.exists(scene.marker()));
}

TEST_F(EndToEnd, MissingOrMalformedSettingsFileEndsWithTheErrorDialog) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "malformed");
    sandbox::SandboxOptions options = twoAddIns();
    options.settingsFile = !missing;
    options.settings = "<qvd><setting name=\"sync\" value=\"1\"></qvd>\n";
    Scene scene(options);

    auto installer = scene.start("27.0.0");
    ASSERT_TRUE(installer->waitForAll(kErrorDialog));
    installer->answer("OK");
    ASSERT_TRUE(installer->finish());

    const Lines order = scene.addInsInListingOrder();
    const Lines flow = scene.flow();
    const Lines placement = placementFlow();
    const Lines before = concat({{kDashes, "macOS Version 27.0.0"},
                                 registered(order),
                                 Lines(placement.begin(), placement.begin() + 3)});
    ASSERT_EQ(flow.size(), before.size() + 1) << ::testing::PrintToString(flow);
    EXPECT_EQ(Lines(flow.begin(), flow.end() - 1), before);
    EXPECT_TRUE(flow.back().starts_with("Unexpected error in checkAccess()\n")) << flow.back();
    EXPECT_NE(flow.back().find("Program.xml"), std::string::npos) << flow.back();

    EXPECT_EQ(scene.rows(), expectedRows(order));
    EXPECT_EQ(scene.item(kScripts + "/qvd.scpt"), "file   0600  " + kScripts + "/qvd.scpt");
    EXPECT_FALSE(scene.exists(kBackup));
    EXPECT_FALSE(scene.exists(scene.marker()));
    EXPECT_EQ(scene.opened(), Lines{});  // "OK" opens nothing
  }
}

TEST_F(EndToEnd, MarkerThatCannotBeWrittenLetsTheNextStartInstallAgain) {
  Scene scene;
  // A file where the marker's folder belongs.
  const std::string markerFolder = scene.marker().substr(0, scene.marker().rfind('/'));
  scene.sandbox().writeFile(markerFolder, "in the way\n");

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto installer = scene.start("27.0.0");
    ASSERT_TRUE(installer->waitForAll(kSuccessDialog));
    installer->answer("OK");
    ASSERT_TRUE(installer->finish());
  }

  const Lines order = scene.addInsInListingOrder();
  Lines run = concat({{kDashes, "macOS Version 27.0.0"}, registered(order), placementFlow()});
  // The second run finds the folders and the theme in place.
  Lines again = run;
  std::replace(again.begin(), again.end(), kScripts + " created", kScripts + " already exists");
  std::replace(again.begin(), again.end(), kBackup + " created", kBackup + " already exists");
  for (Lines* lines : {&run, &again}) {
    const auto done = std::find(lines->begin(), lines->end(), "Done");
    lines->insert(done, "SentinelHelper.write() failed: ");
  }
  Lines flow = scene.flow();
  // The failure's own text (the platform's wording) follows the fixed prefix.
  for (auto& entry : flow) {
    if (entry.starts_with("SentinelHelper.write() failed: ")) {
      EXPECT_GT(entry.size(), std::string("SentinelHelper.write() failed: ").size());
      entry = "SentinelHelper.write() failed: ";
    }
  }
  EXPECT_EQ(flow, concat({run, again}));
  // Registered anew: each add-in's key was deleted and made again.
  EXPECT_EQ(scene.rows(), expectedRows(order, 7 + static_cast<int>(order.size())));
  EXPECT_EQ(scene.item(markerFolder), "file   0644  " + markerFolder);
}

// A setting whose value holds a line break, followed by what reads as a date and "Done":
// the folder it names is made and logged, and the line its break begins continues that
// entry. Every line that starts with a digit is an entry the installer started.
TEST_F(EndToEnd, ALineBreakInASettingStartsNoEntryOfItsOwn) {
  sandbox::SandboxOptions options = twoAddIns();
  std::string settings = sandbox::kDefaultSettings;
  const std::string backup = "~/Documents/Quorvale Backup";
  settings.replace(settings.find(backup), backup.size(),
                   "~/Documents/b&#10;1999-01-01 00:00:00 +0000  Done");
  options.settings = settings;
  Scene scene(options);
  auto installer = scene.start("27.0.0");
  ASSERT_TRUE(installer->waitForAll(kSuccessDialog));
  installer->answer("OK");
  ASSERT_TRUE(installer->finish());

  const std::string made = kHome + "/Documents/b\n1999-01-01 00:00:00 +0000  Done";
  EXPECT_NE(scene.sandbox().readLog().find(
                kHome + "/Documents/b\n  1999-01-01 00:00:00 +0000  Done created\n"),
            std::string::npos);
  Lines flow = concat({{kDashes, "macOS Version 27.0.0"},
                       registered(scene.addInsInListingOrder()),
                       placementFlow()});
  std::replace(flow.begin(), flow.end(), kBackup + " created", made + " created");
  EXPECT_EQ(scene.flow(), flow);
  std::istringstream lines(scene.sandbox().readLog());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("1999")) << line;
  }
  EXPECT_TRUE(fs::is_directory(scene.host(made)));
}

TEST_F(EndToEnd, LogEntriesThatCannotBeWrittenAreShownOnStandardError) {
  Scene scene;
  // A file where the log's folder belongs: no entry can be written.
  scene.sandbox().writeFile(kHome + "/Library/Logs", "in the way\n");
  const Lines order = scene.addInsInListingOrder();
  scene.execute("CREATE TRIGGER refuse BEFORE INSERT ON HKEY_CURRENT_USER WHEN NEW.name = '" +
                order[0] + "' BEGIN SELECT RAISE(ABORT, 'no room for this add-in'); END;");
  auto installer = scene.start("27.0.0");
  ASSERT_TRUE(installer->waitForAll(kErrorDialog));
  installer->answer("OK");
  ASSERT_TRUE(installer->finish());
  // The cause of the failure reaches the user, though the log could not take it.
  const std::string prefix = "qvdinstall: not written to the log: ";
  const std::string& output = installer->output();
  for (const std::string& entry :
       {prefix + kDashes + "\n", prefix + "macOS Version 27.0.0",
        prefix + "Unexpected error in checkAccess()\n", std::string("no room for this add-in")}) {
    EXPECT_NE(output.find(entry), std::string::npos) << entry << "\n" << output;
  }
  EXPECT_LT(output.find(prefix + "Unexpected error"), output.find(kErrorDialog[0]));
  // Why is said once, before the first entry, with the failure's text.
  const std::string why = "qvdinstall: the log cannot be written, so its entries are shown here: ";
  EXPECT_EQ(output.find(why), output.rfind(why)) << output;
  EXPECT_LT(output.find(why), output.find(prefix)) << output;
  const std::string cause = output.substr(output.find(why), output.find('\n', output.find(why)));
  EXPECT_NE(cause.find("qvdinstall.log"), std::string::npos) << cause;
  EXPECT_NE(cause.find("Not a directory"), std::string::npos) << cause;
  EXPECT_EQ(scene.sandbox().readFile(kHome + "/Library/Logs"), "in the way\n");
}

}  // namespace
}  // namespace qvd::endtoend
