// The programs' command lines: the installer's arguments and its checks of the root
// before it starts, qvd_sandbox, and the scripts' arguments. Every refusal is clear,
// has a non-zero status and leaves nothing behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CommandRun.h"
#include "InstallerProcess.h"
#include "Sandbox/Inspection.h"

namespace qvd::endtoend {
namespace {

namespace fs = std::filesystem;

const std::string kInstaller = std::string(QVD_BUNDLE_HOST_PATH) + "/Contents/MacOS/qvdinstall";
const std::string kSource = QVD_SOURCE_DIR;
const std::string kSandboxTool = QVD_SANDBOX_TOOL;

// A fresh temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "qvd-command-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Everything below the folder, as relative paths.
  std::vector<std::string> listing() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      paths.push_back(fs::relative(entry.path(), path_).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  std::string path_;
};

using Changes = std::map<std::string, std::optional<std::string>>;

Changes withoutDisplay(Changes changes) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    changes.emplace(name, std::nullopt);
  }
  changes.emplace("USER", "tester");
  return changes;
}

TEST(InstallerCommandLine, HelpAndOtherArgumentsDoNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string printed;  // on standard output for help, else on standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: qvdinstall"},
      {{"-h"}, 0, "Usage: qvdinstall"},
      {{"--install"}, 2, "qvdinstall: unknown argument \"--install\"; it takes none."},
      {{"now"}, 2, "qvdinstall: unknown argument \"now\"; it takes none."},
      {{"--help", "me"}, 2, "qvdinstall: unknown argument \"me\"; it takes none."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    TemporaryFolder root;  // a root where the installer would otherwise start
    std::vector<std::string> argv = {kInstaller};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = runCommand(argv, withoutDisplay({{"QVD_ROOT", root.path()}}));
    EXPECT_EQ(result.status, c.status);
    const std::string& text = c.status == 0 ? result.output : result.errors;
    EXPECT_TRUE(text.starts_with(c.printed)) << text;
    // The usage names what it does and the environment it reads.
    for (const char* part : {"Quorvale for presentations", "QVD_ROOT", "USER", "QVD_SYSTEM_VERSION",
                             "QVD_APPEARANCE", "exit status is 0"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    EXPECT_EQ((c.status == 0 ? result.errors : result.output), "");
    EXPECT_EQ(root.listing(), std::vector<std::string>{});
  }
}

TEST(InstallerCommandLine, RootThatIsNoFolderIsRefusedAndNothingIsMade) {
  TemporaryFolder base;
  std::ofstream(base.path() + "/file") << "not a folder\n";
  struct Case {
    std::string root;
    std::string says;
  };
  const std::vector<Case> cases = {
      {base.path() + "/typo", "which is not a folder (No such file or directory)"},
      {base.path() + "/file", "which is not a folder (Not a directory)"},
      {base.path() + "/file/below", "which is not a folder (Not a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const auto result = runCommand({kInstaller}, withoutDisplay({{"QVD_ROOT", c.root}}));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.errors.starts_with("qvdinstall: QVD_ROOT is \"" + c.root + "\", " + c.says))
        << result.errors;
    EXPECT_NE(result.errors.find("Nothing was done."), std::string::npos) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(base.listing(), std::vector<std::string>{"file"});
  }
}

TEST(InstallerCommandLine, UnsetRootNeedsUsersOnTheHost) {
  if (fs::exists("/Users")) GTEST_SKIP() << "this host has /Users: its \"/\" serves as the root";
  for (const std::optional<std::string>& root :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(root ? "empty" : "unset");
    const auto result = runCommand({kInstaller}, withoutDisplay({{"QVD_ROOT", root}}));
    const bool made = fs::exists("/Users");
    if (made) fs::remove_all("/Users");  // a failure must not leave the host changed
    EXPECT_FALSE(made) << "the installer made /Users on the host";
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.errors.starts_with(
        "qvdinstall: QVD_ROOT is not set, and this host's \"/\" has no /Users folder"))
        << result.errors;
    EXPECT_EQ(result.output, "");
  }
}

// A USER that names no account is taken as it is, and the installer says what that
// means: where it works (its log shows it).
TEST(InstallerCommandLine, AUserThatNamesNoAccountGetsAWordOnWhatTheInstallerDoesWithIt) {
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  const std::string own = account->pw_name;
  struct Case {
    std::string user;
    std::string says;  // on standard error; nothing for an account name
    std::string home;  // where the installer works
  };
  const std::vector<Case> cases = {
      {"",
       "qvdinstall: USER is empty, which counts as unset: the installer works in /Users/" + own +
           ", the home of the account it runs as, but looks for Office's registry "
           "database under /Users/Library. Set USER to the account.\n",
       "/Users/" + own},
      {"..",
       "qvdinstall: USER is \"..\", which is no account name (one without \"/\", other than "
       "\".\" and \"..\"): the installer goes on with the home folder /Users/.., which is / "
       "inside the root.\n",
       ""},
      {".", "the home folder /Users/., which is /Users inside the root.\n", "/Users"},
      {"a/b", "the home folder /Users/a/b.\n", "/Users/a/b"},
      {"../../x", "the home folder /Users/../../x, which is /x inside the root.\n", "/x"},
      {"tester", "", "/Users/tester"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("USER=\"" + c.user + "\"");
    TemporaryFolder root;
    fs::create_directories(root.path() + "/Users");
    // No Office: the not-installed dialog, answered by the end of input, and the end.
    const auto result =
        runCommand({kInstaller}, withoutDisplay({{"QVD_ROOT", root.path()}, {"USER", c.user}}));
    EXPECT_EQ(result.status, 0);
    if (c.says.empty()) {
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_TRUE(result.errors.starts_with("qvdinstall: USER is ")) << result.errors;
      EXPECT_TRUE(result.errors.ends_with(c.says)) << result.errors;
      EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    }
    EXPECT_TRUE(fs::is_regular_file(root.path() + c.home + "/Library/Logs/qvdinstall.log"))
        << ::testing::PrintToString(root.listing());
  }
}

// With nobody reading its output any more, the installer still installs and ends with
// status 0 rather than dying of the broken pipe.
TEST(InstallerCommandLine, AClosedOutputIsNotFatal) {
  TemporaryFolder root;
  ASSERT_EQ(runCommand({kSandboxTool, "make", root.path() + "/root"}).status, 0);
  const std::string script = "\"$0\" </dev/null | true; echo \"${PIPESTATUS[0]}\"";
  const auto result = runCommand(
      {"/bin/bash", "-c", script, kInstaller},
      withoutDisplay({{"QVD_ROOT", root.path() + "/root"}, {"QVD_SYSTEM_VERSION", "27.0.0"}}));
  EXPECT_EQ(result.output, "0\n") << result.errors;
  const sandbox::RootView view{root.path() + "/root", "tester"};
  EXPECT_TRUE(fs::exists(view.host(view.markerPath())));
}

TEST(SandboxTool, MakeWithAWrongBundleWritesNothingAndARetryWorks) {
  TemporaryFolder base;
  const std::string root = base.path() + "/root";
  for (const std::string& bundle : {base.path() + "/Missing.app", base.path(),
                                    std::string(QVD_BUNDLE_HOST_PATH) + "/Contents"}) {
    SCOPED_TRACE(bundle);
    const auto result = runCommand({kSandboxTool, "make", "--bundle", bundle, root});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.errors.find("is not an application bundle"), std::string::npos)
        << result.errors;
    EXPECT_EQ(base.listing(), std::vector<std::string>{});
  }
  const auto made =
      runCommand({kSandboxTool, "make", "--bundle", std::string(QVD_BUNDLE_HOST_PATH) + "/", root});
  EXPECT_EQ(made.status, 0) << made.errors;
  EXPECT_TRUE(fs::is_regular_file(root + "/Applications/" +
                                  fs::path(QVD_BUNDLE_HOST_PATH).filename().string() +
                                  "/Contents/MacOS/qvdinstall"));
}

// Every refusal is one line of the tool's own that names the problem, and a wrong
// command line or folder points to the usage; help after a command shows that
// command's usage.
TEST(SandboxTool, ArgumentsAreCheckedStrictly) {
  TemporaryFolder base;
  const std::string& b = base.path();
  // A file, a folder that is not empty, roots with no account and with two.
  std::ofstream(b + "/file") << "not a folder\n";
  fs::create_directories(b + "/full/Users");
  fs::create_directories(b + "/two/Users/bob");
  fs::create_directories(b + "/two/Users/alice");
  const auto fixture = base.listing();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string says;  // on standard output for help, else on standard error
    std::string notSaid = {};
  };
  const std::string seeHelp = "; see qvd_sandbox --help\n";
  const std::vector<Case> cases = {
      {{"--help"}, 0, "qvd_sandbox database"},
      {{"make", "--help"}, 0, "qvd_sandbox make [--user NAME]", "qvd_sandbox show"},
      {{"show", b + "/missing", "-h"}, 0, "qvd_sandbox show [--user NAME] FOLDER", "make ["},
      {{"settings", "--user", "x", "--help"}, 0, "qvd_sandbox settings FOLDER", "database ["},
      {{}, 2, "a command is missing: make, database, settings or show" + seeHelp},
      {{"build", b}, 2, "unknown command \"build\"; the commands are"},
      // A missing argument is named.
      {{"make"}, 2, "make needs a FOLDER, the root to lay out; see qvd_sandbox make --help\n"},
      {{"show", "--user", "tester"}, 2, "show needs a FOLDER"},
      {{"make", "--add-ins"}, 2, "--add-ins needs a value; see qvd_sandbox make --help\n"},
      {{"make", "--add-ins", "abc", b}, 2, "--add-ins needs a number from 0 to 100, not \"abc\""},
      {{"settings", "--user", "x", b}, 2, "unknown option --user for settings"},
      {{"show", "a", "b"}, 2, "one folder only, not \"a\" and \"b\""},
      // An account name that is refused says why.
      {{"make", "--user", "a/b", b + "/new"}, 2, "--user \"a/b\" is refused: an account is one"},
      {{"show", "--user", "..", b}, 2, "--user \"..\" is refused: it names the Users folder"},
      {{"database", "--user", "", b}, 2, "--user needs an account name, not an empty text"},
      // A root that is not there is named as such, and nothing is shown or made.
      {{"show", b + "/missing"}, 2, b + "/missing does not exist; see qvd_sandbox show --help\n"},
      {{"show", "--user", "tester", b + "/missing"}, 2, "/missing does not exist"},
      {{"database", b + "/missing"}, 2, b + "/missing does not exist"},
      {{"settings", b + "/missing"}, 2, b + "/missing does not exist"},
      // No folder to lay a root out in: a file and a folder with something in it alike.
      {{"show", "/dev/null"}, 2, "/dev/null is not a folder"},
      {{"make", b + "/file"}, 2, b + "/file is not a folder"},
      {{"make", b + "/full"}, 2, b + "/full is not empty; a sandbox needs a missing or empty"},
      {{"make", b + "/file/below"}, 1, "cannot make the folder " + b + "/file/below: Not a dir"},
      // An account to show is named, or the ones there are.
      {{"show", b + "/full"}, 2, b + "/full/Users holds no account; name one with --user"},
      {{"show", b + "/two"}, 2, "/two/Users holds several accounts (alice, bob); name one with"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kSandboxTool};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto result = runCommand(argv);
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
      if (!c.notSaid.empty()) {
        EXPECT_EQ(result.output.find(c.notSaid), std::string::npos) << result.output;
      }
      EXPECT_EQ(result.errors, "");
    } else {
      EXPECT_TRUE(result.errors.starts_with("qvd_sandbox: ")) << result.errors;
      EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
      EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
      EXPECT_EQ(result.errors.ends_with("--help\n"), c.status == 2) << result.errors;
      EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(base.listing(), fixture);
  }
}

// A root laid out by hand as the README says, with the database and the settings
// written by the tool, installs.
TEST(SandboxTool, RootMadeByHandWithTheDatabaseAndSettingsCommandsInstalls) {
  TemporaryFolder root;
  const std::string addIns =
      root.path() +
      "/Library/Application Support/Microsoft/Office365/User Content.localized/"
      "Add-Ins.localized/Quorvale/Quorvale for presentations";
  fs::create_directories(addIns + "/Program");
  fs::create_directories(addIns + "/Customization");
  std::ofstream(addIns + "/Program/qvdMacOS.ppam") << "add-in\n";
  std::ofstream(addIns + "/Program/qvd.scpt") << "-- script\n";
  std::ofstream(addIns + "/Customization/Default Theme.potx") << "theme\n";
  fs::create_directories(root.path() + "/Applications");
  for (const std::string command : {"database", "settings"}) {
    const auto result = runCommand({kSandboxTool, command, root.path()});
    ASSERT_EQ(result.status, 0) << result.errors;
    // Never twice: what is there stays.
    const auto again = runCommand({kSandboxTool, command, root.path()});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.errors.starts_with("qvd_sandbox: " + root.path() + "/")) << again.errors;
    EXPECT_TRUE(again.errors.ends_with(" is already there\n")) << again.errors;
  }

  InstallerProcess installer(
      kInstaller,
      withoutDisplay(
          {{"QVD_ROOT", root.path()}, {"QVD_SYSTEM_VERSION", "27.0.0"}, {"PATH", "/usr/bin:/bin"}}),
      root.path());
  ASSERT_TRUE(installer.waitFor("Thank you!"));
  installer.answer("OK");
  ASSERT_TRUE(installer.finish());
  const sandbox::RootView view{root.path(), "tester"};
  EXPECT_EQ(sandbox::addInRegistryRows(view, false).size(), 4u);
  EXPECT_TRUE(fs::exists(view.host(view.markerPath())));
}

// A tree of the scripts' own: the scripts copied from the source tree, where nothing is
// set up or built, so that a script that failed to refuse its arguments ends there and
// never starts a build or the suite from within.
class ScriptTree {
 public:
  explicit ScriptTree(const std::vector<std::string>& scripts) {
    fs::create_directories(folder_.path() + "/scripts");
    for (const auto& script : scripts) {
      fs::copy_file(kSource + "/scripts/" + script, folder_.path() + "/scripts/" + script);
    }
  }
  std::string path() const { return folder_.path(); }
  std::string script(const std::string& name) const { return path() + "/scripts/" + name; }

 private:
  TemporaryFolder folder_;
};

TEST(Scripts, ArgumentsAreCheckedBeforeAnythingIsDone) {
  TemporaryFolder fixtures;
  const std::string& f = fixtures.path();
  std::ofstream(f + "/file") << "not a folder\n";
  fs::create_directories(f + "/full/something");
  struct Case {
    std::string script;
    std::vector<std::string> arguments;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"fuzz.sh", {"--help"}, 0, ""},
      {"fuzz.sh", {"--time", "abc"}, 2, "--time needs a whole number from 1 on, not \"abc\""},
      {"fuzz.sh", {"--time=0"}, 2, "--time needs a whole number from 1 on, not \"0\""},
      {"fuzz.sh", {"--time"}, 2, "--time needs a value"},
      {"fuzz.sh", {"--jobs", "-1"}, 2, "--jobs needs a whole number from 1 on"},
      {"fuzz.sh", {"--fast"}, 2, "unknown option --fast"},
      {"fuzz.sh",
       {"registry"},
       2,
       "unknown harness \"registry\"; the harnesses are: registry_script registry_apply "
       "settings_lookup text_functions"},
      {"demo.sh", {"--help"}, 0, ""},
      {"demo.sh", {"a", "b"}, 2, "one folder at most"},
      {"demo.sh", {"--root"}, 2, "unknown option --root"},
      // The folder is checked before setup and build, by the demo itself.
      {"demo.sh", {f + "/file"}, 2, f + "/file is not a folder; the demo needs a missing or empty"},
      {"demo.sh", {f + "/full"}, 2, f + "/full is not empty; the demo needs a missing or empty"},
      {"demo.sh", {f + "/file/below"}, 2, f + "/file/below cannot be made: " + f + "/file is not"},
      {"demo.sh", {""}, 2, "the folder's name is empty"},
      {"test.sh", {"--help"}, 0, ""},
      {"test.sh", {"--sanitise"}, 2, "unknown option --sanitise"},
      {"test.sh", {"now"}, 2, "unknown argument \"now\""},
      {"test.sh", {"--sanitize", "--help"}, 2, "one option at most, not 2"},
      {"build-types.sh", {"--help"}, 0, ""},
      {"build-types.sh", {"-h"}, 0, ""},
      {"build-types.sh", {"--bogus"}, 2, "unknown option --bogus"},
      {"build-types.sh", {"release"}, 2, "unknown argument \"release\""},
      {"build-types.sh", {"--help", "now"}, 2, "one option at most, not 2"},
  };
  // fuzz.sh reads its harnesses from the source tree; it starts nothing before its checks.
  const ScriptTree tree({"test.sh", "demo.sh", "build-types.sh"});
  for (const auto& c : cases) {
    std::vector<std::string> argv = {c.script == "fuzz.sh" ? kSource + "/scripts/fuzz.sh"
                                                           : tree.script(c.script)};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(::testing::PrintToString(argv));
    const auto result = runCommand(argv);
    EXPECT_EQ(result.status, c.status) << result.errors;
    if (c.status == 0) {
      EXPECT_NE(result.output.find("scripts/" + c.script), std::string::npos) << result.output;
    } else {
      EXPECT_NE(result.errors.find(c.script + ": " + c.says), std::string::npos) << result.errors;
      EXPECT_EQ(result.errors.find("qvd_sandbox"), std::string::npos) << result.errors;
    }
  }
  EXPECT_EQ(fixtures.listing(), (std::vector<std::string>{"file", "full", "full/something"}));
}

// The demo in a tree where setup and build are done already (the built application and
// sandbox tool in its build/), run as macOS 28.1.0 in a folder named from where the
// user stands: the command it prints to run the installer again, run after the marker
// is removed, installs again as the same macOS.
TEST(Scripts, TheDemosRerunCommandRunsTheInstallerAsTheDemoDid) {
  ScriptTree tree({"demo.sh"});
  const std::string bundleName = fs::path(QVD_BUNDLE_HOST_PATH).filename().string();
  fs::create_directories(tree.path() + "/build");
  fs::create_directories(tree.path() + "/bin");
  std::ofstream(tree.path() + "/build/CMakeCache.txt")
      << "QVD_BUNDLE_NAME:STRING=" << bundleName.substr(0, bundleName.size() - 4) << "\n";
  fs::create_directory_symlink(QVD_BUNDLE_HOST_PATH, tree.path() + "/build/" + bundleName);
  fs::create_symlink(kSandboxTool, tree.path() + "/build/qvd_sandbox");
  for (const std::string done : {"/scripts/setup.sh", "/bin/cmake"}) {
    std::ofstream(tree.path() + done) << "#!/bin/sh\nexit 0\n";
    fs::permissions(tree.path() + done, fs::perms::owner_all);
  }
  TemporaryFolder standing;
  const auto demo = runCommand({tree.script("demo.sh"), "demo root"},
                               {{"PATH", tree.path() + "/bin:/usr/bin:/bin"},
                                {"QVD_SYSTEM_VERSION", "28.1.0"},
                                {"DISPLAY", "stale:0"}},
                               standing.path());
  ASSERT_EQ(demo.status, 0) << demo.output << demo.errors;
  EXPECT_NE(demo.output.find("as macOS 28.1.0"), std::string::npos) << demo.output;
  const std::string root = standing.path() + "/demo root";
  const std::string marker = "run the installer there again with\n";
  const auto at = demo.output.find(marker);
  ASSERT_NE(at, std::string::npos) << demo.output;
  const auto lineStart = at + marker.size();
  const std::string again =
      demo.output.substr(lineStart, demo.output.find('\n', lineStart) - lineStart);
  EXPECT_NE(again.find("QVD_SYSTEM_VERSION='28.1.0'"), std::string::npos) << again;

  const sandbox::RootView view{root, "tester"};
  ASSERT_TRUE(fs::remove(view.host(view.markerPath())));
  // From elsewhere, with no version of the caller's and no display; the success
  // dialog's OK taken from the end of input.
  const auto rerun = runCommand({"/bin/bash", "-c", again},
                                {{"QVD_SYSTEM_VERSION", std::nullopt},
                                 {"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt},
                                 {"QT_QPA_PLATFORM", std::nullopt}},
                                "/");
  EXPECT_EQ(rerun.status, 0) << rerun.output << rerun.errors;
  EXPECT_TRUE(fs::exists(view.host(view.markerPath())));
  std::ifstream log(view.host(view.logPath()));
  std::string line;
  int runsAs28 = 0;
  while (std::getline(log, line)) {
    if (line.find("  macOS Version 28.1.0 (") != std::string::npos) ++runsAs28;
  }
  EXPECT_EQ(runsAs28, 2);
}

}  // namespace
}  // namespace qvd::endtoend
