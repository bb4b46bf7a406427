/*
 * Runs Workspace, Bundle and Task against a sandbox whose root holds the macOS paths the code
 * works with. Opening a bundle URL should start the bundle's executable detached, with every link
 * resolved inside the root. Other URLs go to an xdg-open found on PATH, and running applications
 * are found by bundle identifier. Bundle::main is checked both outside a root and inside one, and
 * Task is checked for launching, for the environment its programs get and for the errors it
 * throws. Started scripts report back by writing a file under $QVD_ROOT, which waitForFile polls
 * for until kDeadline.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Doubles/OutsideFolder.h"
#include "Doubles/ScopedEnvironment.h"
#include "Platform/BuildSettings.h"
#include "Platform/Bundle.h"
#include "Platform/Error.h"
#include "Platform/Posix/BundleExecutable.h"
#include "Platform/Task.h"
#include "Platform/URL.h"
#include "Platform/Workspace.h"
#include "Sandbox/Sandbox.h"

// Declared for posix_spawn, which hands this process's environment to the spawned sleeper.
extern char** environ;

namespace qvd::platform {
namespace {

namespace fs = std::filesystem;

std::string infoPlist(const std::string& key, const std::string& value) {
  // Builds an Info.plist with a fixed CFBundleName and one further key; key and value are inserted
  // without escaping, so they must not contain XML markup.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key>\n  <string>Test</string>\n"
         "  <key>" +
         key + "</key>\n  <string>" + value + "</string>\n</dict>\n</plist>\n";
}

void makeExecutable(const std::string& host) {
  // Replaces every other permission bit: the owner may read, write and run the file, and the group
  // may read and run it.
  fs::permissions(host, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// How long a test waits for a detached process at most: long enough for a loaded
// machine; a passing test never waits that long.
constexpr auto kDeadline = std::chrono::seconds(120);

// Waits until a detached process has written a file (the scripts write their line in
// one write), and answers what it holds.
std::optional<std::string> waitForFile(const sandbox::Sandbox& sandbox, const std::string& mac) {
  // A steady clock, so a change of the wall clock can neither cut the wait short nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(sandbox.host(mac))) {
      std::string contents = sandbox.readFile(mac);
      // The shell's redirect creates the file before printf writes to it, so an empty file counts
      // as not yet written and polling goes on.
      if (!contents.empty()) return contents;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  sandbox::Sandbox sandbox_;
  // A reference to the shared default instance, so every test in this fixture uses the same
  // Workspace.
  Workspace& workspace_ = Workspace::defaultInstance();
};

TEST_F(WorkspaceTest, ABundleURLStartsTheBundlesExecutableDetached) {
  sandbox_.writeFile("/Applications/Launcher.app/Contents/Info.plist",
                     infoPlist("CFBundleExecutable", "run-me"));
  sandbox_.writeFile("/Applications/Launcher.app/Contents/MacOS/run-me",
                     "#!/bin/sh\nprintf started > \"$QVD_ROOT/launched\"\n");
  makeExecutable(sandbox_.host("/Applications/Launcher.app/Contents/MacOS/run-me"));
  // Plain.app has no Info.plist; the expected "plain" shows that the executable is then the one
  // named after the bundle under Contents/MacOS.
  sandbox_.writeFile("/Applications/Plain.app/Contents/MacOS/Plain",
                     "#!/bin/sh\nprintf plain > \"$QVD_ROOT/plain\"\n");
  makeExecutable(sandbox_.host("/Applications/Plain.app/Contents/MacOS/Plain"));

  EXPECT_TRUE(workspace_.openURL(URL::fileURL("/Applications/Launcher.app", true)));
  EXPECT_EQ(waitForFile(sandbox_, "/launched"), "started");
  // Opened without the directory flag, so a bundle URL without a trailing slash works too.
  EXPECT_TRUE(workspace_.openURL(URL::fileURL("/Applications/Plain.app")));
  EXPECT_EQ(waitForFile(sandbox_, "/plain"), "plain");
  // Nothing is left for us to wait for.
  int status = 0;
  // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children, so the started
  // programs were not left as children of the test.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(WorkspaceTest, BundlesThatCannotStartAreRefused) {
  // Has no Info.plist, and makeExecutable is not called on its executable.
  sandbox_.writeFile("/Applications/NotExecutable.app/Contents/MacOS/NotExecutable", "x");
  sandbox_.writeFile("/Applications/Escape.app/Contents/Info.plist",
                     infoPlist("CFBundleExecutable", "../../../../bin/sh"));
  sandbox_.writeFile("/Applications/Empty.app/Contents/Info.plist", "not a property list");
  // Missing.app is never written, so the first case is a bundle that does not exist at all.
  for (const char* bundle : {"/Applications/Missing.app", "/Applications/NotExecutable.app",
                             "/Applications/Escape.app", "/Applications/Empty.app"}) {
    EXPECT_FALSE(workspace_.openURL(URL::fileURL(bundle, true))) << bundle;
  }
}

// A bundle, its Info.plist, its MacOS folder and its executable are all looked up
// inside the root: reached through links with macOS targets the bundle starts, and
// links to host items never start a program outside the root.
TEST_F(WorkspaceTest, BundlesAreResolvedInsideTheRootLinksIncluded) {
  // Items written here get host paths outside the sandbox root, and every link below that points
  // at one must be refused.
  doubles::OutsideFolder outside;
  outside.write("Host.app/Contents/Info.plist", infoPlist("CFBundleExecutable", "Evil"));
  // The host bundle holds an executable under every name the linked bundles could resolve to, so a
  // refusal cannot come from a missing file.
  for (const char* name : {"Host", "Inner", "Exe", "Evil"}) {
    outside.write(std::string("Host.app/Contents/MacOS/") + name, "#!/bin/sh\nexit 0\n");
    makeExecutable(outside.file(std::string("Host.app/Contents/MacOS/") + name));
  }
  // Creates the parent folders in the sandbox, then a link at the host location of mac; target is
  // used as given, a host path in the refused cases and a macOS path in the accepted one.
  const auto link = [&](const std::string& mac, const std::string& target) {
    fs::create_directories(fs::path(sandbox_.host(mac)).parent_path());
    fs::create_symlink(target, sandbox_.host(mac));
  };
  link("/Applications/Host.app", outside.file("Host.app"));
  // Only the MacOS folder links to the host; with no Info.plist, Inner.app's executable would be
  // Inner taken from that folder.
  link("/Applications/Inner.app/Contents/MacOS", outside.file("Host.app/Contents/MacOS"));
  // Only the executable itself links to the host.
  link("/Applications/Exe.app/Contents/MacOS/Exe", outside.file("Host.app/Contents/MacOS/Exe"));
  // The host's list names "Evil", which the root's bundle holds: read on the host, it
  // would start.
  link("/Applications/Plist.app/Contents/Info.plist", outside.file("Host.app/Contents/Info.plist"));
  sandbox_.writeFile("/Applications/Plist.app/Contents/MacOS/Evil",
                     "#!/bin/sh\nprintf evil > \"$QVD_ROOT/evil\"\n");
  makeExecutable(sandbox_.host("/Applications/Plist.app/Contents/MacOS/Evil"));
  for (const char* bundle : {"/Applications/Host.app", "/Applications/Inner.app",
                             "/Applications/Exe.app", "/Applications/Plist.app"}) {
    EXPECT_FALSE(workspace_.openURL(URL::fileURL(bundle, true))) << bundle;
  }

  sandbox_.writeFile("/Volumes/Apps/Real.app/Contents/Info.plist",
                     infoPlist("CFBundleExecutable", "run-me"));
  sandbox_.writeFile("/Volumes/Apps/Binaries/run-me",
                     "#!/bin/sh\nprintf linked > \"$QVD_ROOT/linked\"\n");
  makeExecutable(sandbox_.host("/Volumes/Apps/Binaries/run-me"));
  // Both links have macOS targets, so the folder and the bundle resolve inside the root and this
  // bundle starts.
  link("/Volumes/Apps/Real.app/Contents/MacOS", "/Volumes/Apps/Binaries");
  link("/Applications/Linked.app", "/Volumes/Apps/Real.app");
  EXPECT_TRUE(workspace_.openURL(URL::fileURL("/Applications/Linked.app", true)));
  EXPECT_EQ(waitForFile(sandbox_, "/linked"), "linked");
  // The Plist.app script never ran, so its Info.plist was not read through the link to the host.
  EXPECT_FALSE(fs::exists(sandbox_.host("/evil")));
}

TEST_F(WorkspaceTest, OtherURLsGoToXdgOpenWhenTheHostHasIt) {
  test::ScopedEnvironment environment;
  sandbox_.writeFile("/bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$QVD_ROOT/opened\"\n");
  makeExecutable(sandbox_.host("/bin/xdg-open"));
  // The mailto text holds %20 and %0A; the written file must equal the absolute string, so
  // xdg-open gets it unchanged as its single argument.
  const auto mail = URL::fromString("mailto:support@quorvale.com?subject=QV%20install&body=a%0Ab");

  // A folder that does not exist comes before the sandbox's bin, so the lookup must pass over a
  // missing entry to find xdg-open.
  environment.set("PATH", sandbox_.root() + "/nothing:" + sandbox_.root() + "/bin");
  const bool opened = workspace_.openURL(*mail);
  const auto received = waitForFile(sandbox_, "/opened");
  environment.set("PATH", sandbox_.root() + "/nothing");
  // With only the missing folder on PATH, no xdg-open is found and openURL returns false.
  const bool openedWithout = workspace_.openURL(*mail);

  EXPECT_TRUE(opened);
  EXPECT_EQ(received, mail->absoluteString());
  EXPECT_FALSE(openedWithout);
}

TEST_F(WorkspaceTest, RunningApplicationsAreProcessesOfBundlesInTheView) {
  const std::string executable = "/Applications/Sleeper.app/Contents/MacOS/Sleeper";
  sandbox_.writeFile("/Applications/Sleeper.app/Contents/Info.plist",
                     infoPlist("CFBundleIdentifier", "com.example.sleeper"));
  fs::create_directories(fs::path(sandbox_.host(executable)).parent_path());
  // A copy of /bin/sleep serves as the bundle's executable, so the running process's executable
  // lies inside the bundle in the root.
  fs::copy_file("/bin/sleep", sandbox_.host(executable));
  makeExecutable(sandbox_.host(executable));

  const std::string host = sandbox_.host(executable);
  // It sleeps far longer than the test waits for it; the test kills it.
  char* arguments[] = {const_cast<char*>(host.c_str()), const_cast<char*>("3600"), nullptr};
  pid_t pid = 0;
  // Started directly with posix_spawn rather than through Workspace, so it is this test's child
  // and can be killed and reaped here.
  ASSERT_EQ(posix_spawn(&pid, host.c_str(), nullptr, nullptr, arguments, environ), 0);
  std::vector<RunningApplication> found;
  // The process may not be visible right after spawning, so the lookup is repeated until it finds
  // one or kDeadline passes.
  for (const auto deadline = std::chrono::steady_clock::now() + kDeadline;
       found.empty() && std::chrono::steady_clock::now() < deadline;) {
    found = workspace_.runningApplicationsWithBundleIdentifier("com.example.sleeper");
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Checked while the sleeper runs, so an empty result shows that the lookup matches the
  // identifier and not just any running bundle.
  const bool powerPointRunning =
      !workspace_.runningApplicationsWithBundleIdentifier("com.microsoft.Powerpoint").empty();
  // Killed and reaped before the assertions, so a failing ASSERT that returns early cannot leave
  // it running.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  ASSERT_EQ(found.size(), 1u);
  // bundlePath is the bundle's macOS path inside the root, not its host path.
  EXPECT_EQ(found[0].bundlePath, "/Applications/Sleeper.app");
  EXPECT_EQ(found[0].processIdentifier, pid);
  EXPECT_FALSE(powerPointRunning);
  // Once the process is reaped, the same lookup finds nothing.
  EXPECT_TRUE(workspace_.runningApplicationsWithBundleIdentifier("com.example.sleeper").empty());
}

TEST(Bundle, MainBundleIsTheExecutablesFolderOutsideABundle) {
  auto& bundle = Bundle::main();
  EXPECT_EQ(bundle.bundleIdentifier(), build::kBundleIdentifier);
  // /proc/self/exe is a link to the running test executable.
  const std::string executable = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(bundle.bundlePath(), fs::path(executable).parent_path().string());
  // With an empty type the resource is looked up by its bare name; the test executable itself is
  // named platform_tests.
  EXPECT_EQ(bundle.pathForResource("platform_tests", ""), executable);
  EXPECT_EQ(bundle.pathForResource("Logo", "png"), std::nullopt);
  // A name that would climb out of the folder with .. gives nullopt.
  EXPECT_EQ(bundle.pathForResource("../platform_tests", ""), std::nullopt);
}

// Inside the root, a resource is looked up there, links included. The test's own
// folder stands in for the bundle; its parent is the root.
TEST(Bundle, ResourcesAreLookedUpInsideTheRoot) {
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  const fs::path folder = executable.parent_path();
  // The process id in the link names keeps concurrent runs from clashing.
  const std::string suffix = std::to_string(getpid());
  const fs::path inside = folder / ("qvd-inside-" + suffix + ".png");
  const fs::path escape = folder / ("qvd-escape-" + suffix + ".png");
  // The folder's macOS path once its parent is the root.
  const fs::path macFolder = fs::path("/") / folder.filename();
  // A macOS target, and the executable's host path, which is no path inside the root.
  fs::create_symlink(macFolder / executable.filename(), inside);
  // The target is the executable's absolute host path; read inside the root it names nothing, so
  // the lookup must not follow it to the host file.
  fs::create_symlink(executable, escape);

  std::optional<std::string> found;
  std::optional<std::string> escaped;
  {
    test::ScopedEnvironment environment;
    // With QVD_ROOT set to the folder's parent, the lookups below treat link targets as paths
    // inside that root.
    environment.set("QVD_ROOT", folder.parent_path().string());
    auto& bundle = Bundle::main();
    found = bundle.pathForResource("qvd-inside-" + suffix, "png");
    escaped = bundle.pathForResource("qvd-escape-" + suffix, "png");
  }
  // The links are removed before the checks, so they are gone whatever the result.
  fs::remove(inside);
  fs::remove(escape);

  // The answer is the macOS path of the link itself, not the path of its target.
  EXPECT_EQ(found, (macFolder / inside.filename()).string());
  EXPECT_EQ(escaped, std::nullopt);
}

// Starting programs: "/usr/bin/open" with an application bundle, and other programs.

void writeScript(const sandbox::Sandbox& sandbox, const std::string& mac, const std::string& body) {
  sandbox.writeFile(mac, "#!/bin/sh\n" + body);
  makeExecutable(sandbox.host(mac));
}

TEST(Task, OpenWithABundleStartsItsExecutableInTheRoot) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile("/Applications/Relaunch.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleExecutable</key><string>start</string></dict></plist>");
  writeScript(sandbox, "/Applications/Relaunch.app/Contents/MacOS/start",
              "echo \"$# $QVD_ROOT\" > \"$QVD_ROOT/started\"\n");
  Task task;
  task.setExecutableURL(URL::fileURL("/usr/bin/open"));
  task.setArguments({"/Applications/Relaunch.app"});
  ASSERT_NO_THROW(task.launch());
  EXPECT_EQ(waitForFile(sandbox, "/started"), "0 " + sandbox.root() + "\n");
}

TEST(Task, OtherProgramsAreTheExecutableAtTheirPath) {
  sandbox::Sandbox sandbox;
  writeScript(sandbox, "/bin/tool", "echo \"$1|$2\" > \"$QVD_ROOT/ran\"\n");
  Task task;
  task.setExecutableURL(URL::fileURL("/bin/tool"));
  // The second argument keeps its space and arrives as one argument.
  task.setArguments({"one", "two words"});
  ASSERT_NO_THROW(task.launch());
  EXPECT_EQ(waitForFile(sandbox, "/ran"), "one|two words\n");
}

TEST(Task, ProgramsGetTheVariablesSetForThisProcessOnlyAsTheyWere) {
  sandbox::Sandbox sandbox;
  writeScript(sandbox, "/bin/tool",
              "echo \"${QVD_TEST_OWN_UNSET-unset} ${QVD_TEST_OWN_SET-unset} "
              "${QVD_TEST_OTHER-unset}\" > \"$QVD_ROOT/ran\"\n");
  test::ScopedEnvironment environment;
  // One variable starts unset and one starts as "before"; setForThisProcessOnly changes both for
  // this process, yet the launched program must see them as they were.
  environment.unset("QVD_TEST_OWN_UNSET");
  environment.set("QVD_TEST_OWN_SET", "before");
  environment.set("QVD_TEST_OTHER", "other");
  setForThisProcessOnly("QVD_TEST_OWN_UNSET", "mine");
  setForThisProcessOnly("QVD_TEST_OWN_SET", "mine");
  // Setting a variable a second time still hands the program the value from before the first call,
  // not the one in between.
  setForThisProcessOnly("QVD_TEST_OWN_SET", "mine again");
  // Inside this process, getenv already sees the new values.
  EXPECT_STREQ(std::getenv("QVD_TEST_OWN_UNSET"), "mine");
  EXPECT_STREQ(std::getenv("QVD_TEST_OWN_SET"), "mine again");
  Task task;
  task.setExecutableURL(URL::fileURL("/bin/tool"));
  ASSERT_NO_THROW(task.launch());
  // QVD_TEST_OTHER was never passed to setForThisProcessOnly and reaches the program unchanged.
  EXPECT_EQ(waitForFile(sandbox, "/ran"), "unset before other\n");
}

TEST(Task, WhatCannotBeStartedThrowsAFileErrorNamingItAndItsCause) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile("/Applications/Empty.app/Contents/Info.plist", "<plist/>");
  // Bundles and programs that are there but cannot be run: the cause is the one the
  // system gave, not "no such file".
  sandbox.writeFile("/Applications/Unrunnable.app/Contents/MacOS/Unrunnable", "#!/bin/sh\n");
  // Executable, but its content is neither a binary nor a #! script, so the expected cause is
  // ENOEXEC.
  sandbox.writeFile("/Applications/Garbage.app/Contents/MacOS/Garbage", "no program at all\n");
  makeExecutable(sandbox.host("/Applications/Garbage.app/Contents/MacOS/Garbage"));
  // The executable's path is a folder, so the expected cause is EISDIR.
  fs::create_directories(sandbox.host("/Applications/Folder.app/Contents/MacOS/Folder"));
  sandbox.writeFile("/bin/unrunnable", "#!/bin/sh\n");
  sandbox.writeFile("/bin/garbage", "no program at all\n");
  makeExecutable(sandbox.host("/bin/garbage"));
  // Each case pairs a Cocoa code with the errno beneath it: ENOENT goes with fileReadNoSuchFile,
  // EACCES with fileReadNoPermission, and ENOEXEC and EISDIR with fileReadUnknown; errors from a
  // bundle name the bundle, not its executable.
  const struct {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::int64_t code;
    int err;  // the underlying POSIX error
    std::string path;
  } cases[] = {
      {"missing bundle",
       "/usr/bin/open",
       {"/Applications/Missing.app"},
       fileReadNoSuchFile,
       ENOENT,
       "/Applications/Missing.app"},
      {"not a bundle",
       "/usr/bin/open",
       {"/Applications"},
       fileReadNoSuchFile,
       ENOENT,
       "/Applications"},
      {"bundle without its executable",
       "/usr/bin/open",
       {"/Applications/Empty.app"},
       fileReadNoSuchFile,
       ENOENT,
       "/Applications/Empty.app"},
      {"bundle whose executable may not be run",
       "/usr/bin/open",
       {"/Applications/Unrunnable.app"},
       fileReadNoPermission,
       EACCES,
       "/Applications/Unrunnable.app"},
      {"bundle whose executable is no program",
       "/usr/bin/open",
       {"/Applications/Garbage.app"},
       fileReadUnknown,
       ENOEXEC,
       "/Applications/Garbage.app"},
      {"bundle whose executable is a folder",
       "/usr/bin/open",
       {"/Applications/Folder.app"},
       fileReadUnknown,
       EISDIR,
       "/Applications/Folder.app"},
      {"missing program", "/bin/missing", {}, fileReadNoSuchFile, ENOENT, "/bin/missing"},
      {"program that may not be run",
       "/bin/unrunnable",
       {},
       fileReadNoPermission,
       EACCES,
       "/bin/unrunnable"},
      {"no program", "/bin/garbage", {}, fileReadUnknown, ENOEXEC, "/bin/garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Task task;
    task.setExecutableURL(URL::fileURL(c.executable));
    task.setArguments(c.arguments);
    try {
      task.launch();
      ADD_FAILURE() << "started";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
      EXPECT_EQ(error.code(), c.code);
      // ASSERT stops the test at once on a missing underlying error, so the next line never
      // dereferences null.
      ASSERT_NE(error.underlyingError(), nullptr);
      EXPECT_EQ(error.underlyingError()->code(), c.err) << error.description();
      EXPECT_NE(error.description().find(c.path), std::string::npos) << error.description();
    }
  }
  // "open" without a bundle is a misuse, not a file the system refused.
  Task open;
  // With no arguments open has nothing to start; the error is fileNoSuchFile and names
  // /usr/bin/open itself.
  open.setExecutableURL(URL::fileURL("/usr/bin/open"));
  try {
    open.launch();
    ADD_FAILURE() << "started";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), fileNoSuchFile);
    EXPECT_NE(error.description().find("/usr/bin/open"), std::string::npos);
  }
}

}  // namespace
}  // namespace qvd::platform
