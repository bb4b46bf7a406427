// The installer's choice between windows and the terminal as a user meets it: a display
// that does not answer, windows forced where nobody can see them, a real X server; and
// Qt's plugins and configuration, which come from the host's Qt whatever an attacker
// drops beside the executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "Doubles/XServer.h"
#include "InstallerProcess.h"
#include "Sandbox/Sandbox.h"

namespace qvd::endtoend {
namespace {

namespace fs = std::filesystem;
using Changes = std::map<std::string, std::optional<std::string>>;

const std::string kMarker =
    "/Users/tester/Library/Application Support/com.quorvale.presentations.installer/installed";

// A temporary folder, removed with the object.
struct OwnFolder {
  OwnFolder() : path((fs::temp_directory_path() / "qvd-xserver-XXXXXX").string()) {
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~OwnFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  std::string path;
};

// An X server of its own (Xvfb) on a free display, with its log in a folder of its own,
// both ended with the object (the server first). Like any X server, it starts afresh
// when its last client leaves: the installer's look for a display must not be that
// last client, or Qt's own connection would meet a server that takes none.
class XServer {
 public:
  const std::string& display() const { return server_.display(); }

 private:
  OwnFolder folder_;
  doubles::XServer server_{folder_.path, doubles::XServer::Reset::whenLastClientLeaves};
};

// An X display where no server is: no socket and no lock of that number.
std::string deadDisplay() {
  for (int number = 60; number < 1000; ++number) {
    const std::string n = std::to_string(number);
    if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) {
      return ":" + n;
    }
  }
  throw std::runtime_error("no free display number");
}

// Every item below `folder`, with the size of each file.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string item = fs::relative(entry.path(), folder).string();
    if (entry.is_regular_file()) item += " " + std::to_string(entry.file_size());
    items.push_back(item);
  }
  std::sort(items.begin(), items.end());
  return items;
}

std::size_t linesOf(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A sandbox with the application in its /Applications, run without a display unless
// asked; standard input is empty, so every dialog takes its first button.
class DisplayScene {
 public:
  DisplayScene() {
    application_ = sandbox::installApplication(sandbox_.root(), QVD_BUNDLE_HOST_PATH);
    runtime_ = sandbox_.root() + "/.runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  CommandResult run(Changes changes) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      changes.emplace(name, std::nullopt);
    }
    changes.emplace("QVD_ROOT", sandbox_.root());
    changes.emplace("USER", "tester");
    changes.emplace("QVD_SYSTEM_VERSION", "27.0.0");
    changes.emplace("XDG_RUNTIME_DIR", runtime_);
    changes.emplace("PATH", "/usr/bin:/bin");
    return runCommand({executable()}, changes, sandbox_.root());
  }

  std::string executable() const {
    return sandbox_.host(application_ + "/Contents/MacOS/qvdinstall");
  }
  sandbox::Sandbox& sandbox() { return sandbox_; }
  const std::string& runtime() const { return runtime_; }

 private:
  sandbox::Sandbox sandbox_;
  std::string application_;
  std::string runtime_;
};

TEST(Presentation, ADisplayThatDoesNotAnswerLeavesTheTerminalWithOneLineSayingWhy) {
  const std::string dead = deadDisplay();
  struct Case {
    Changes changes;
    std::string why;
  };
  const std::vector<Case> cases = {
      {{{"DISPLAY", dead}}, "DISPLAY is \"" + dead + "\", where no X server takes a connection"},
      {{{"DISPLAY", "no display"}}, "DISPLAY is \"no display\", not a display"},
      {{{"WAYLAND_DISPLAY", "qvd-nowhere"}}, "no plugin for Wayland"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DisplayScene scene;
    const auto result = scene.run(c.changes);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.errors.starts_with("qvdinstall: no display can be opened ("))
        << result.errors;
    EXPECT_NE(result.errors.find(c.why), std::string::npos) << result.errors;
    EXPECT_TRUE(result.errors.ends_with("), so the installer talks in this terminal.\n"))
        << result.errors;
    EXPECT_EQ(linesOf(result.errors), 1u) << result.errors;
    // It installed, answering in the terminal.
    EXPECT_NE(result.output.find("Thank you!"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(scene.sandbox().host(kMarker)));
  }
}

TEST(Presentation, WindowsForcedWhereNobodySeesThemAreRefusedBeforeAnythingIsDone) {
  const std::string dead = deadDisplay();
  struct Case {
    Changes changes;
    std::string why;
  };
  const std::vector<Case> cases = {
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", dead}},
       "DISPLAY is \"" + dead + "\", where no X server takes a connection"},
      {{{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "offscreen"}},
       "\"offscreen\" draws its windows where nobody sees them"},
      {{{"QT_QPA_PLATFORM", "minimal"}}, "\"minimal\" draws its windows where nobody sees them"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "qvd-nowhere"}}, "Wayland"},
      {{{"QT_QPA_PLATFORM", "vnc"}}, "\"vnc\" is not a platform the installer shows windows on"},
      {{{"QT_QPA_PLATFORM", "offscreen;xcb:nomitshm"}, {"DISPLAY", dead}},
       "nobody sees them; DISPLAY is \"" + dead + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DisplayScene scene;
    const auto before = listing(scene.sandbox().root());
    const auto result = scene.run(c.changes);
    EXPECT_EQ(result.status, 1);
    const std::string forced = *c.changes.at("QT_QPA_PLATFORM");
    EXPECT_TRUE(result.errors.starts_with("qvdinstall: QT_QPA_PLATFORM is \"" + forced +
                                          "\", which forces windows, but they cannot be shown: "))
        << result.errors;
    EXPECT_NE(result.errors.find(c.why), std::string::npos) << result.errors;
    EXPECT_TRUE(result.errors.ends_with("Nothing was done.\n")) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(listing(scene.sandbox().root()), before) << "no log, nothing made";
  }
}

TEST(Presentation, ADisplayThatAnswersGetsWindows) {
  XServer server;
  for (const Changes& changes :
       {Changes{{"DISPLAY", server.display()}},
        Changes{{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}}}) {
    SCOPED_TRACE(changes.size() == 1 ? "found" : "forced");
    DisplayScene scene;
    // The marker ends the start at once, after the windows' toolkit has started.
    scene.sandbox().writeFile(kMarker, "");
    const auto result = scene.run(changes);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors.find("qvdinstall:"), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "") << "the terminal's line is not shown with windows";
  }
}

// The installer with windows, on a display of its own, as a process whose output the
// test reads while it runs; whatever is left running is ended with the object.
std::unique_ptr<InstallerProcess> startWithWindows(DisplayScene& scene, const XServer& server,
                                                   Changes changes) {
  changes.emplace("DISPLAY", server.display());
  for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    changes.emplace(name, std::nullopt);
  changes.emplace("QVD_ROOT", scene.sandbox().root());
  changes.emplace("USER", "tester");
  changes.emplace("QVD_SYSTEM_VERSION", "27.0.0");
  changes.emplace("XDG_RUNTIME_DIR", scene.runtime());
  changes.emplace("PATH", "/usr/bin:/bin");
  return std::make_unique<InstallerProcess>(scene.executable(), changes, scene.sandbox().root());
}

const std::string kContainer = "/Users/tester/Library/Group Containers/UBF8T346G9.Office";

TEST(Presentation, WithWindowsTheTerminalNamesTheLogAndTellsWhatCouldNotBeOpened) {
  XServer server;
  const std::string named =
      "The installer writes its log to /Users/tester/Library/Logs/qvdinstall.log";
  {
    SCOPED_TRACE("the panel, without xdg-open");
    DisplayScene scene;
    fs::create_directories(scene.sandbox().host(kContainer + "/.qvdinstall/held"));  // refused
    auto installer = startWithWindows(scene, server, {});
    // The panel's texts stay as they are; the terminal says what did not happen.
    EXPECT_TRUE(installer->waitForAll(
        {named, "The privacy settings could not be opened on this host",
         "Please open them yourself: "
         "x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders\n"}));
  }
  {
    SCOPED_TRACE("a dialog first");
    DisplayScene scene;
    fs::remove_all(scene.sandbox().host(kContainer));  // the not-installed dialog
    auto installer = startWithWindows(scene, server, {});
    EXPECT_TRUE(installer->waitFor(named));
  }
}

TEST(Presentation, WithWindowsQtGetsNoRuntimeFolderOutsideAndStartsNoSessionBus) {
  // No runtime folder and no session bus, as in a bare X session: Qt warns and makes a
  // runtime folder in TMPDIR, and its accessibility runs dbus-launch from PATH, unless
  // it is told otherwise. The programs the installer starts get the environment as it
  // was.
  XServer server;
  DisplayScene scene;
  OwnFolder temporary;
  OwnFolder tools;
  const auto writeTool = [&](const std::string& name, const std::string& body) {
    const std::string path = tools.path + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  };
  writeTool("dbus-launch", "echo ran >> '" + tools.path + "/dbus-launch-ran'\nexit 1\n");
  writeTool("xdg-open", "echo \"${XDG_RUNTIME_DIR-unset} ${DBUS_SESSION_BUS_ADDRESS-unset}\" > '" +
                            tools.path + "/opener.tmp' && mv '" + tools.path + "/opener.tmp' '" +
                            tools.path + "/opener'\n");
  fs::create_directories(scene.sandbox().host(kContainer + "/.qvdinstall/held"));  // refused
  auto installer = startWithWindows(scene, server,
                                    {{"XDG_RUNTIME_DIR", std::nullopt},
                                     {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                     {"TMPDIR", temporary.path},
                                     {"PATH", tools.path + ":/usr/bin:/bin"}});
  // The panel is up: Qt has started, its accessibility has looked for a bus.
  ASSERT_TRUE(installer->waitFor("The installer writes its log to "));
  EXPECT_EQ(installer->output().find("XDG_RUNTIME_DIR"), std::string::npos) << installer->output();
  // The privacy settings were handed to xdg-open.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!fs::exists(tools.path + "/opener") && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(fs::exists(tools.path + "/opener")) << installer->output();
  std::ifstream opener(tools.path + "/opener");
  std::string environment;
  std::getline(opener, environment);
  EXPECT_EQ(environment, "unset unset");
  EXPECT_FALSE(fs::exists(tools.path + "/dbus-launch-ran")) << "dbus-launch was run";
  EXPECT_EQ(listing(temporary.path), std::vector<std::string>{}) << "a runtime folder is left";
}

TEST(Presentation, QvdAppearanceIsDarkOrLightInAnyCaseAndAnotherValueIsNamed) {
  // The terminal names the panel's picture, which follows the appearance.
  const std::string unknown =
      "qvdinstall: QVD_APPEARANCE is \"Dim\", which is neither \"dark\" nor \"light\" (in any "
      "case), so it is not taken: the appearance is the default one.\n";
  struct Case {
    std::optional<std::string> value;
    std::string picture;
    bool named;  // the value gets a word
  };
  const std::vector<Case> cases = {
      {"dark", "DarkMode.gif", false},   {"Dark", "DarkMode.gif", false},
      {"LIGHT", "LightMode.gif", false}, {std::nullopt, "LightMode.gif", false},
      {"", "LightMode.gif", false},      {"Dim", "LightMode.gif", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    DisplayScene scene;
    fs::create_directories(scene.sandbox().host(kContainer + "/.qvdinstall/held"));  // refused
    InstallerProcess installer(scene.executable(),
                               {{"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"QT_QPA_PLATFORM", std::nullopt},
                                {"QVD_ROOT", scene.sandbox().root()},
                                {"USER", "tester"},
                                {"QVD_SYSTEM_VERSION", "27.0.0"},
                                {"QVD_APPEARANCE", c.value}},
                               scene.sandbox().root());
    ASSERT_TRUE(installer.waitFor("[picture: " + c.picture + "]"));
    EXPECT_EQ(installer.output().find(unknown) != std::string::npos, c.named) << installer.output();
    EXPECT_EQ(installer.output().find("QVD_APPEARANCE") != std::string::npos, c.named)
        << installer.output();
  }
}

// What an attacker with write access inside the root drops into the bundle's folder:
// a qt.conf that moves Qt's plugins to a folder outside the root, and plugins in the
// folders Qt scans beside its executable and in that outside folder. The platform theme
// is one that the host's Qt has not, named by the user's environment: Qt loads it while
// the application object is made, from the first folder that has it.
class Plugins {
 public:
  explicit Plugins(const std::string& executableFolder) {
    char pattern[] = "/tmp/qvd-outside-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    outside_ = pattern;
    trace_ = outside_ + "/loaded";
    for (const std::string& folder : {executableFolder, outside_ + "/plugins"}) {
      drop(folder + "/imageformats", QVD_ROGUE_IMAGE_PLUGIN);
      drop(folder + "/platforms", QVD_ROGUE_PLATFORM_PLUGIN);
      drop(folder + "/platformthemes", QVD_ROGUE_THEME_PLUGIN);
      drop(folder + "/styles", QVD_ROGUE_IMAGE_PLUGIN);
      drop(folder, QVD_ROGUE_IMAGE_PLUGIN);
    }
    std::ofstream(executableFolder + "/qt.conf")
        << "[Paths]\nPrefix=" << outside_ << "\nPlugins=" << outside_ << "/plugins\n";
  }
  ~Plugins() {
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
  }
  Plugins(const Plugins&) = delete;
  Plugins& operator=(const Plugins&) = delete;

  const std::string& trace() const { return trace_; }
  // The plugins that were loaded, by path.
  std::string loaded() const {
    std::ifstream in(trace_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static void drop(const std::string& folder, const std::string& plugin) {
    fs::create_directories(folder);
    fs::copy_file(plugin, folder + "/" + fs::path(plugin).filename().string(),
                  fs::copy_options::overwrite_existing);
  }

  std::string outside_;
  std::string trace_;
};

TEST(Presentation, QtLoadsNoPluginAndReadsNoConfigurationFromTheBundlesFolder) {
  // Without the drop, the same plugins would be loaded: they are Qt plugins Qt takes.
  DisplayScene terminal;
  Plugins inTerminal(fs::path(terminal.executable()).parent_path().string());
  const auto installed =
      terminal.run({{"QVD_ROGUE_TRACE", inTerminal.trace()}, {"QT_QPA_PLATFORMTHEME", "qvdrogue"}});
  EXPECT_EQ(installed.status, 0) << installed.errors;
  EXPECT_NE(installed.output.find("Thank you!"), std::string::npos) << installed.output;
  EXPECT_TRUE(fs::exists(terminal.sandbox().host(kMarker)));
  EXPECT_EQ(inTerminal.loaded(), "") << "loaded in the terminal";

  XServer server;
  DisplayScene windows;
  Plugins inWindows(fs::path(windows.executable()).parent_path().string());
  windows.sandbox().writeFile(kMarker, "");  // ends once the windows' toolkit has started
  const auto shown = windows.run({{"DISPLAY", server.display()},
                                  {"QVD_ROGUE_TRACE", inWindows.trace()},
                                  {"QT_QPA_PLATFORMTHEME", "qvdrogue"}});
  EXPECT_EQ(shown.status, 0) << shown.errors;
  EXPECT_EQ(inWindows.loaded(), "") << "loaded with windows";
}

}  // namespace
}  // namespace qvd::endtoend
