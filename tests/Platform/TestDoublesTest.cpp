// The rules of the fault-injecting file manager that the tests of faults rely on: which
// calls each switch fails, that a fault on a path covers the items below it and nothing
// beside it, which path a failing copy names, and that handles go through the same
// checks and are recorded with the calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Doubles/FaultyFileManager.h"
#include "Platform/Error.h"
#include "Sandbox/Sandbox.h"

namespace qvd::doubles {
namespace {

using platform::PlatformError;

// The errno beneath the error that `operation` throws; 0 when it throws none.
int errnoOf(const std::function<void()>& operation, std::string* path = nullptr) {
  // Requires every caught PlatformError to carry an underlying error, and, when path is given, an
  // NSFilePath entry, since at() throws std::out_of_range without one; any other exception type
  // passes through.
  try {
    operation();
  } catch (const PlatformError& error) {
    if (path != nullptr) *path = error.userInfo().at("NSFilePath");
    return static_cast<int>(error.underlyingError()->code());
  }
  return 0;
}

class FaultyFileManagerTest : public ::testing::Test {
 protected:
  sandbox::Sandbox sandbox_;
  FaultyFileManager files_;
  // Members are initialized in declaration order, so sandbox_ already exists when its container
  // path is read here.
  const std::string container_ = sandbox_.container();
};

TEST_F(FaultyFileManagerTest, NamedSwitchesFailTheChangingCalls) {
  struct Case {
    const char* name;
    std::function<void()> on;
    int err;
    std::int64_t code;
  };
  const std::vector<Case> cases = {
      {"no permission", [&] { files_.noPermission(); }, EACCES, platform::fileWriteNoPermission},
      {"no space", [&] { files_.noSpace(); }, ENOSPC, platform::fileWriteOutOfSpace},
      {"busy", [&] { files_.busy(); }, EBUSY, platform::fileWriteUnknown},
  };
  for (const auto& c : cases) {
    // Clears the previous case's switch, so each case sees only its own fault.
    files_.clearFaults();
    c.on();
    try {
      // Every case writes the same path; none of the failed writes may leave the file behind,
      // which the check after the loop relies on.
      files_.writeData(container_ + "/.qvdinstall", "", true);
      ADD_FAILURE() << c.name;
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), c.code) << c.name;
      EXPECT_EQ(error.underlyingError()->code(), c.err) << c.name;
      EXPECT_EQ(error.userInfo().at("NSFilePath"), container_ + "/.qvdinstall") << c.name;
    }
    // createDirectory reports its fault by throwing, while createFile reports it through a false
    // result.
    EXPECT_EQ(errnoOf([&] { files_.createDirectory(container_ + "/new", true); }), c.err);
    EXPECT_FALSE(files_.createFile(container_ + "/file", "")) << c.name;
    // Reads go on.
    EXPECT_TRUE(files_.fileExists(container_)) << c.name;
    EXPECT_NO_THROW(files_.contentsOfDirectory(container_)) << c.name;
  }
  // No space leaves removals alone.
  files_.clearFaults();
  files_.noSpace();
  // Written straight through the sandbox, bypassing the manager and its faults, so there is
  // something to remove.
  sandbox_.writeFile("/old", "x");
  EXPECT_NO_THROW(files_.removeItem("/old"));
  EXPECT_FALSE(std::filesystem::exists(sandbox_.host(container_ + "/.qvdinstall")));
}

TEST_F(FaultyFileManagerTest, ChosenOperationsAndPathsFail) {
  const std::string scripts = sandbox_.home() + "/Library/Application Scripts";
  files_.fail(FileOperation::setPosixPermissions, EPERM);
  files_.fail(FileOperation::copyItem, EIO, scripts);
  // A path fault covers every operation on that path and on the items below it; even fileExists on
  // it reports false.
  files_.failPath("/Applications", EROFS);
  sandbox_.writeFile("/source", "x");

  EXPECT_EQ(errnoOf([&] { files_.setPosixPermissions("/source", 0600); }), EPERM);
  std::string path;
  EXPECT_EQ(errnoOf([&] { files_.copyItem("/source", scripts + "/qvd.scpt"); }, &path), EIO);
  EXPECT_EQ(path, scripts + "/qvd.scpt");
  // The same copy outside the chosen folder succeeds, so the copy fault applies only under
  // scripts; the path a failing copy names is its destination.
  EXPECT_EQ(errnoOf([&] { files_.copyItem("/source", "/elsewhere"); }), 0);
  EXPECT_EQ(errnoOf([&] { files_.removeItem("/Applications/QV Sync"); }), EROFS);
  EXPECT_EQ(errnoOf([&] { files_.createSymbolicLink("/Applications/QV Sync", "/x"); }), EROFS);
  EXPECT_FALSE(files_.fileExists("/Applications"));
  // /ApplicationsX only shares a prefix with the failing path and is not below it, so linking
  // there succeeds even though its target is /Applications.
  EXPECT_EQ(errnoOf([&] { files_.createSymbolicLink("/ApplicationsX", "/Applications"); }), 0);
}

TEST_F(FaultyFileManagerTest, RecordsEveryCallInOrderIncludingHandleCalls) {
  sandbox_.writeFile("/log", "");
  // This fault also reaches writes made through a handle opened from this manager.
  files_.fail(FileOperation::write, ENOSPC);
  files_.fileExists("/log");
  auto handle = files_.openForWriting("/log");
  handle->seekToEnd();
  EXPECT_EQ(errnoOf([&] { handle->write("entry"); }), ENOSPC);
  handle->close();
  // Handle calls are recorded under the path of the file they were opened on, in call order,
  // between the manager's own calls; the third field is empty for all of them.
  EXPECT_EQ(files_.calls(), (std::vector<FileCall>{{FileOperation::fileExists, "/log", ""},
                                                   {FileOperation::openForWriting, "/log", ""},
                                                   {FileOperation::seekToEnd, "/log", ""},
                                                   {FileOperation::write, "/log", ""},
                                                   {FileOperation::close, "/log", ""}}));
  // The failed write left the file empty.
  EXPECT_EQ(sandbox_.readFile("/log"), "");
  EXPECT_EQ(files_.callsOf(FileOperation::write).size(), 1u);
  files_.clearCalls();
  files_.noStandardFolders();
  // With no standard folders, the lookup returns an empty list instead of throwing; both lookups
  // are still recorded, which gives two calls after clearCalls.
  EXPECT_TRUE(files_.urlsForDirectory(platform::SearchPathDirectory::library).empty());
  files_.clearFaults();
  EXPECT_EQ(files_.urlsForDirectory(platform::SearchPathDirectory::library).size(), 1u);
  EXPECT_EQ(files_.callsOf(FileOperation::urlsForDirectory).size(), 2u);
}

}  // namespace
}  // namespace qvd::doubles
