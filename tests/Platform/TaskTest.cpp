// Starting programs: "/usr/bin/open" with an application bundle, and other programs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Error.h"
#include "Platform/Task.h"
#include "Sandbox/Sandbox.h"

namespace qvd::platform {
namespace {

namespace fs = std::filesystem;

// Waits (a few seconds at most) for a started program to leave a file behind.
std::optional<std::string> waitForFile(const sandbox::Sandbox& sandbox, const std::string& mac) {
  // Polls every 10 ms for up to 500 rounds, so the wait is about five seconds plus the time the
  // checks take.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(sandbox.host(mac))) {
      // The shell's redirect creates the file before echo writes to it, so a short pause gives the
      // line time to land before the contents are read.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sandbox.readFile(mac);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void writeScript(const sandbox::Sandbox& sandbox, const std::string& mac, const std::string& body) {
  sandbox.writeFile(mac, "#!/bin/sh\n" + body);
  // owner_all replaces every other permission bit, so only the owner may read, write and run the
  // script; without the execute bit it could not be started.
  fs::permissions(sandbox.host(mac), fs::perms::owner_all);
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
  // The second argument holds a space; the expected "one|two words" shows that it arrives as a
  // single argument and is not split.
  task.setArguments({"one", "two words"});
  ASSERT_NO_THROW(task.launch());
  EXPECT_EQ(waitForFile(sandbox, "/ran"), "one|two words\n");
}

TEST(Task, WhatCannotBeStartedThrowsAFileErrorNamingIt) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile("/Applications/Empty.app/Contents/Info.plist", "<plist/>");
  // Each case gives a program, its arguments, the error code the launch must throw and a path its
  // description must contain; only open with no argument expects fileNoSuchFile rather than
  // fileReadNoSuchFile.
  const struct {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::int64_t code;
    std::string path;
  } cases[] = {
      {"missing bundle",
       "/usr/bin/open",
       {"/Applications/Missing.app"},
       fileReadNoSuchFile,
       "/Applications/Missing.app"},
      {"not a bundle", "/usr/bin/open", {"/Applications"}, fileReadNoSuchFile, "/Applications"},
      {"bundle without its executable",
       "/usr/bin/open",
       {"/Applications/Empty.app"},
       fileReadNoSuchFile,
       "/Applications/Empty.app"},
      {"open without a bundle", "/usr/bin/open", {}, fileNoSuchFile, "/usr/bin/open"},
      {"missing program", "/bin/missing", {}, fileReadNoSuchFile, "/bin/missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Task task;
    task.setExecutableURL(URL::fileURL(c.executable));
    task.setArguments(c.arguments);
    try {
      task.launch();
      // Reached only if launch returned, which no case allows.
      ADD_FAILURE() << "started";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_NE(error.description().find(c.path), std::string::npos) << error.description();
    }
  }
}

}  // namespace
}  // namespace qvd::platform
