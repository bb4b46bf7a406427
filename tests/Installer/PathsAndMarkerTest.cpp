// The installer's constant paths, the system version flag and the install marker.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "Doubles/FaultyFileManager.h"
#include "Doubles/FixedProcessInfo.h"
#include "Doubles/ScopedEnvironment.h"
#include "InstallerSteps/Constants.h"
#include "InstallerSteps/SentinelHelper.h"
#include "InstallerSteps/SystemVersion.h"
#include "InstallerSteps/Utilities.h"
#include "InstallerTestSupport.h"
#include "Platform/BuildSettings.h"
#include "Platform/Error.h"

namespace qvd {
namespace {

using namespace testing_support;

// The marker's folder is the bundle identifier's folder in the user's Application Support; the
// tests expect SentinelHelper to resolve exactly this path under the sandbox's home.
const std::string kMarkerFolder =
    kHome + "/Library/Application Support/" + platform::build::kBundleIdentifier;
// A successful write leaves an empty file of this name, and read accepts any item found at this
// path.
const std::string kMarker = kMarkerFolder + "/installed";

TEST(AppConstants, PathsAreComputedOnceFromTheHomeFolder) {
  sandbox::Sandbox sandbox;
  auto& files = platform::FileManager::defaultInstance();
  EXPECT_EQ(AppConstants::library(files), kHome + "/Library");
  EXPECT_EQ(AppConstants::targetContainerPath(files), kContainer);
  EXPECT_EQ(AppConstants::themes(files), kThemes);
  EXPECT_EQ(AppConstants::program(), kProgram);
  EXPECT_EQ(AppConstants::customization(), kCustomization);

  // Another user later in the process changes nothing.
  test::ScopedEnvironment environment;
  // Changing the user after the first reads must leave the container path as it was, because the
  // value is kept from the first call.
  environment.set("USER", "somebody");
  EXPECT_EQ(AppConstants::targetContainerPath(files), kContainer);
}

// The flag is computed once per process, so each case runs in a child process.
TEST(AppDelegateVersion, IsMacOS27OrLaterFromVersion27) {
  // The threadsafe style re-runs the test binary for each death test, so each child asks the
  // question in a fresh process with nothing cached yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    platform::OperatingSystemVersion version;
    int expected;
  };
  // The boundary is the major version alone: 26.9.9 exits 0 and 27.0.0 exits 1, since the child
  // exits 1 for true.
  for (const Case& c : {Case{{13, 0, 0}, 0}, Case{{26, 9, 9}, 0}, Case{{27, 0, 0}, 1},
                        Case{{27, 0, 1}, 1}, Case{{28, 0, 0}, 1}}) {
    SCOPED_TRACE(c.version.majorVersion);
    // The empty pattern accepts any output on stderr; only the exit code is checked.
    EXPECT_EXIT(
        {
          doubles::FixedProcessInfo processInfo(c.version);
          std::exit(SystemVersion::isMacOS27OrLater(processInfo) ? 1 : 0);
        },
        ::testing::ExitedWithCode(c.expected), "");
  }
  // A later change of the system's answer is not seen.
  EXPECT_EXIT(
      {
        doubles::FixedProcessInfo before({27, 0, 0});
        doubles::FixedProcessInfo after({26, 0, 0});
        const bool firstAnswer = SystemVersion::isMacOS27OrLater(before);
        std::exit(firstAnswer && SystemVersion::isMacOS27OrLater(after) ? 1 : 0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(SentinelHelper, WriteCreatesTheMarkerWithItsFoldersAndReadFindsIt) {
  sandbox::Sandbox sandbox;
  auto& files = platform::FileManager::defaultInstance();
  // The Application Support folder is absent at first, so write must create every missing folder
  // on the marker's path.
  ASSERT_FALSE(std::filesystem::exists(sandbox.host(kHome + "/Library/Application Support")));
  EXPECT_FALSE(SentinelHelper::read(files));

  SentinelHelper::write(files);
  EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.host(kMarker)));
  EXPECT_EQ(sandbox.readFile(kMarker), "");
  EXPECT_TRUE(SentinelHelper::read(files));
  // A write that succeeds logs nothing.
  EXPECT_TRUE((logEntries(sandbox)).empty());
}

TEST(SentinelHelper, AnyItemInPlaceIsTheMarkerAndIsLeftAlone) {
  sandbox::Sandbox sandbox;
  auto& files = platform::FileManager::defaultInstance();
  // A folder at the marker's path is enough for read to report the marker as present.
  std::filesystem::create_directories(sandbox.host(kMarker));  // a folder counts as well
  EXPECT_TRUE(SentinelHelper::read(files));
  std::filesystem::remove(sandbox.host(kMarker));

  sandbox.writeFile(kMarker, "kept");
  // An existing marker is not rewritten: its contents "kept" survive the write.
  SentinelHelper::write(files);
  EXPECT_EQ(sandbox.readFile(kMarker), "kept");
  EXPECT_TRUE(SentinelHelper::read(files));
  EXPECT_TRUE((logEntries(sandbox)).empty());
}

TEST(SentinelHelper, FolderThatCannotBeCreatedIsLoggedNotThrown) {
  struct Case {
    const char* name;
    int err;  // 0: a file stands where the folder belongs
  };
  for (const Case& c :
       {Case{"file in place", 0}, Case{"no permission", EACCES}, Case{"no space", ENOSPC}}) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sandbox;
    doubles::FaultyFileManager fileManager;
    LogWriter::Binding log(fileManager);
    std::string expected;
    if (c.err == 0) {
      // A plain file where the folder belongs makes creating the folder fail without any injected
      // error.
      sandbox.writeFile(kMarkerFolder, "");
    } else {
      // Only the marker's folder fails, so the log can still be written.
      fileManager.fail(doubles::FileOperation::createDirectory, c.err, kMarkerFolder);
      // The expected text is the platform's own description of the injected error for that path.
      expected = platform::fileError(c.err, kMarkerFolder, true).localizedDescription();
    }

    EXPECT_NO_THROW(SentinelHelper::write(fileManager));
    const auto entries = logEntries(sandbox);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with("SentinelHelper.write() failed: "));
    // The file-in-place case gets its message from the real file system, so only the prefix is
    // checked there.
    if (!expected.empty()) {
      EXPECT_EQ(entries[0], "SentinelHelper.write() failed: " + expected);
    }
    EXPECT_EQ(entries[0].find('\n'), std::string::npos);  // the description only
    // Once the folder fails, no attempt is made to create the marker file.
    EXPECT_TRUE(fileManager.callsOf(doubles::FileOperation::createFile).empty());
    EXPECT_FALSE(SentinelHelper::read(fileManager));
  }
}

// A file manager whose user has no Application Support folder (but a Library).
class NoApplicationSupport : public platform::ForwardingFileManager {
 public:
  using ForwardingFileManager::ForwardingFileManager;
  // Only Application Support resolves to no location; every other directory is asked of the
  // wrapped file manager as before.
  std::vector<std::string> urlsForDirectory(platform::SearchPathDirectory directory) override {
    if (directory == platform::SearchPathDirectory::applicationSupport) return {};
    return ForwardingFileManager::urlsForDirectory(directory);
  }
};

TEST(SentinelHelper, WithoutApplicationSupportReadIsFalseAndWriteDoesNothing) {
  sandbox::Sandbox sandbox;
  NoApplicationSupport fileManager(platform::FileManager::defaultInstance());
  LogWriter::Binding log(fileManager);

  EXPECT_FALSE(SentinelHelper::read(fileManager));
  SentinelHelper::write(fileManager);
  const std::string line =
      "'Application Support' directory could not be resolved in SentinelHelper.sentinelURL";
  // The same line is logged twice, once by read and once by write, and nothing else is logged.
  EXPECT_EQ(logEntries(sandbox), (Lines{line, line}));
  // When the folder cannot be resolved, write creates nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(sandbox.host(kHome + "/Library/Application Support")));
}

}  // namespace
}  // namespace qvd
