#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Doubles/OutsideFolder.h"
#include "Platform/Error.h"
#include "Platform/FileManager.h"
#include "Platform/FileSystemView.h"
#include "Sandbox/Sandbox.h"

namespace qvd::platform {
namespace {

namespace fs = std::filesystem;

sandbox::SandboxOptions bareRoot() {
  sandbox::SandboxOptions options;
  options.officeContainer = false;
  options.addInFolder = false;
  return options;
}

class PosixFileManagerTest : public ::testing::Test {
 protected:
  std::string host(const std::string& mac) const { return sandbox_.host(mac); }
  std::uint32_t mode(const std::string& mac) const {
    struct stat status {};
    EXPECT_EQ(lstat(host(mac).c_str(), &status), 0) << mac;
    return status.st_mode & 07777;
  }

  sandbox::Sandbox sandbox_{bareRoot()};
  FileManager& files_ = FileManager::defaultInstance();
};

// Runs `operation` and returns the platform error it throws.
PlatformError errorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const PlatformError& error) {
    return error;
  }
  ADD_FAILURE() << "no error thrown";
  return PlatformError("none", 0, "");
}

// The errno beneath the platform error that `operation` throws; 0 when it throws none.
std::int64_t errnoOf(const std::function<void()>& operation) {
  const PlatformError error = errorOf(operation);
  return error.underlyingError() ? error.underlyingError()->code() : 0;
}

TEST_F(PosixFileManagerTest, FailuresAreCocoaFileErrorsOverThePosixErrorNamingTheMacPath) {
  sandbox_.writeFile("/data/file.txt", "x");
  sandbox_.writeFile("/data/folder/inner.txt", "y");
  struct Case {
    const char* what;
    std::function<void()> operation;
    std::int64_t code;
    int err;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"read a missing file", [&] { files_.contentsOfFile("/data/missing"); }, fileReadNoSuchFile,
       ENOENT, "/data/missing"},
      {"read a folder", [&] { files_.contentsOfFile("/data/folder"); }, fileReadUnknown, EISDIR,
       "/data/folder"},
      {"list a file", [&] { files_.contentsOfDirectory("/data/file.txt"); }, fileReadNoSuchFile,
       ENOTDIR, "/data/file.txt"},
      {"remove a missing item", [&] { files_.removeItem("/data/missing"); }, fileNoSuchFile, ENOENT,
       "/data/missing"},
      {"folder where a file stands", [&] { files_.createDirectory("/data/file.txt", true); },
       fileWriteFileExists, EEXIST, "/data/file.txt"},
      {"folder below a file", [&] { files_.createDirectory("/data/file.txt/sub", true); },
       fileNoSuchFile, ENOTDIR, "/data/file.txt/sub"},
      {"folder without its parent", [&] { files_.createDirectory("/data/a/b", false); },
       fileNoSuchFile, ENOENT, "/data/a/b"},
      {"copy onto an existing item", [&] { files_.copyItem("/data/file.txt", "/data/folder"); },
       fileWriteFileExists, EEXIST, "/data/folder"},
      {"copy a missing source", [&] { files_.copyItem("/data/missing", "/data/new"); },
       fileReadNoSuchFile, ENOENT, "/data/missing"},
      {"write into a missing folder", [&] { files_.writeData("/data/a/f", "x", false); },
       fileNoSuchFile, ENOENT, "/data/a/f"},
      {"write atomically into a missing folder", [&] { files_.writeData("/data/a/f", "x", true); },
       fileNoSuchFile, ENOENT, "/data/a/f"},
      {"open a missing file", [&] { files_.openForWriting("/data/missing"); }, fileNoSuchFile,
       ENOENT, "/data/missing"},
      {"link over an existing item", [&] { files_.createSymbolicLink("/data/file.txt", "/x"); },
       fileWriteFileExists, EEXIST, "/data/file.txt"},
      {"permissions of a missing item", [&] { files_.setPosixPermissions("/data/missing", 0600); },
       fileNoSuchFile, ENOENT, "/data/missing"},
  };
  for (const auto& c : cases) {
    const PlatformError error = errorOf(c.operation);
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain) << c.what;
    EXPECT_EQ(error.code(), c.code) << c.what;
    ASSERT_NE(error.underlyingError(), nullptr) << c.what;
    EXPECT_EQ(error.underlyingError()->domain(), NSPOSIXErrorDomain) << c.what;
    EXPECT_EQ(error.underlyingError()->code(), c.err) << c.what;
    EXPECT_EQ(error.userInfo().at("NSFilePath"), c.path) << c.what;
    EXPECT_EQ(error.description().find(sandbox_.root()), std::string::npos) << c.what;
  }
}

TEST_F(PosixFileManagerTest, NoPermissionIsReportedAsSuch) {
  if (geteuid() == 0) GTEST_SKIP() << "root passes every permission check";
  sandbox_.writeFile("/locked/file", "x");
  fs::permissions(host("/locked"), fs::perms::owner_read | fs::perms::owner_exec);
  const PlatformError error = errorOf([&] { files_.writeData("/locked/new", "x", true); });
  EXPECT_EQ(error.code(), fileWriteNoPermission);
  EXPECT_EQ(error.underlyingError()->code(), EACCES);
}

TEST_F(PosixFileManagerTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
  sandbox_.writeFile("/data/probe", "old content");
  fs::permissions(host("/data/probe"), fs::perms::owner_read | fs::perms::owner_write);
  files_.writeData("/data/probe", "", true);
  EXPECT_EQ(sandbox_.readFile("/data/probe"), "");
  EXPECT_EQ(mode("/data/probe"), 0600u);  // a replaced file keeps its permissions
  files_.writeData("/data/fresh", "new", true);
  EXPECT_EQ(sandbox_.readFile("/data/fresh"), "new");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(host("/data"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fresh", "probe"}));
}

// The names of the entries of a host folder, sorted.
std::vector<std::string> sortedNames(const std::string& hostFolder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hostFolder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A process that holds a lock on a file, as a writer does on its temporary file, until
// it is destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& hostPath) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(release_[1]);
      const int fd = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC);
      const char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      if (write(ready[1], &locked, 1) != 1) _exit(1);
      char done = 0;
      while (read(release_[0], &done, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    char locked = 0;
    EXPECT_EQ(read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 1);
    close(ready[0]);
    close(release_[0]);
  }
  ~LockHolder() {
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

// A writer killed between making its temporary file and renaming it leaves the file
// behind. Whether its writer is still at work is what the writer holds, its lock on
// the file, never whether a process of the number in its name exists: the next atomic
// write or copy in that folder removes a leftover whose writer ended (also one not yet
// reaped), and one whose number another process now has, but never a file that a live
// writer holds, nor anything not of its own pattern.
TEST_F(PosixFileManagerTest, LeftoverTemporaryFilesGoUnlessAWriterHoldsThem) {
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"atomic write", [&] { files_.writeData("/data/.qvdinstall", "", true); }},
      {"copy", [&] { files_.copyItem("/source", "/data/qvd.scpt"); }},
  };
  sandbox_.writeFile("/source", "script");
  for (const auto& [operation, run] : operations) {
    SCOPED_TRACE(operation);
    fs::remove_all(host("/data"));
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const pid_t zombie = fork();  // ended, and not reaped until the end
    if (zombie == 0) _exit(0);
    ASSERT_GT(zombie, 0);
    const std::vector<std::string> abandoned = {
        ".qvdtmp-" + std::to_string(ended) + "-3-12345",
        ".qvdtmp-" + std::to_string(zombie) + "-3-12345",
        ".qvdtmp-" + std::to_string(getppid()) + "-3-12345",  // a live, unrelated process
        ".qvdtmp-" + std::to_string(getpid()) + "-999999-1",  // this very process
    };
    const std::string held = ".qvdtmp-" + std::to_string(getpid()) + "-1000000-1";
    const std::vector<std::string> kept = {held, ".qvdtmp-notours", ".qvdtmp-1-2", "report.txt"};
    for (const auto& name : abandoned) sandbox_.writeFile("/data/" + name, "half");
    for (const auto& name : kept) sandbox_.writeFile("/data/" + name, "keep");
    fs::create_directories(host("/data/.qvdtmp-" + std::to_string(ended) + "-4-1"));
    {
      const LockHolder writer(host("/data/" + held));
      run();
    }
    waitpid(zombie, nullptr, 0);

    std::vector<std::string> expected = kept;
    expected.push_back(operation == "copy" ? "qvd.scpt" : ".qvdinstall");
    expected.push_back(".qvdtmp-" + std::to_string(ended) + "-4-1");  // a folder is not ours
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedNames(host("/data")), expected);
    EXPECT_EQ(sandbox_.readFile("/data/" + held), "keep");
  }
}

// Writers in one folder at the same time never take each other's temporary files
// for leftovers: every write succeeds, and nothing is left behind.
TEST_F(PosixFileManagerTest, AtomicWritersSideBySideKeepTheirTemporaryFiles) {
  sandbox_.writeFile("/data/source", "script");
  std::atomic<int> failures{0};
  const auto writer = [&](const std::string& name) {
    for (int round = 0; round < 300; ++round) {
      try {
        files_.writeData("/data/" + name, name, true);
        files_.copyItem("/data/source", "/data/" + name + ".copy");
        files_.removeItem("/data/" + name + ".copy");
      } catch (const PlatformError& error) {
        ADD_FAILURE() << error.description();
        ++failures;
        return;
      }
    }
  };
  std::thread first(writer, "first");
  std::thread second(writer, "second");
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sortedNames(host("/data")), (std::vector<std::string>{"first", "second", "source"}));
}

// A relative path is taken from the root's "/", never from the process's own folder;
// a dangling link stands where a folder would be made.
TEST_F(PosixFileManagerTest, RelativePathsStartAtTheRootAndDanglingLinksBlockFolders) {
  doubles::OutsideFolder outside;
  const fs::path previous = fs::current_path();
  fs::create_directories(outside.file("cwd"));
  fs::current_path(outside.file("cwd"));
  files_.createDirectory("../cwd/Backup", true);
  files_.writeData("relative.txt", "x", false);
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_directory(host("/cwd/Backup")));
  EXPECT_EQ(sandbox_.readFile("/relative.txt"), "x");
  EXPECT_FALSE(fs::exists(outside.file("cwd/Backup")));

  fs::create_symlink("/nowhere/Backup", host("/Backup"));
  fs::create_symlink("missing", host("/Scripts"));
  for (const auto& [path, intermediates] : std::vector<std::pair<std::string, bool>>{
           {"/Backup", true}, {"/Backup", false}, {"/Scripts/com.microsoft.Powerpoint", true}}) {
    SCOPED_TRACE(path);
    const PlatformError error = errorOf([&] { files_.createDirectory(path, intermediates); });
    EXPECT_EQ(error.code(), fileWriteFileExists);
    EXPECT_EQ(error.underlyingError()->code(), EEXIST);
  }
  EXPECT_FALSE(fs::exists(host("/nowhere")));
  EXPECT_FALSE(fs::exists(host("/missing")));
}

TEST_F(PosixFileManagerTest, PlainWriteCreatesOrTruncatesAndReadGivesItBack) {
  const std::string bytes = std::string("line\n\0binary \xE2\x82\xAC", 17);
  files_.writeData("/data.bin", bytes, false);
  EXPECT_EQ(files_.contentsOfFile("/data.bin"), bytes);
  files_.writeData("/data.bin", "short", false);
  EXPECT_EQ(files_.contentsOfFile("/data.bin"), "short");
}

TEST_F(PosixFileManagerTest, ListingGivesEveryEntryInTheHostsOrder) {
  for (const char* name : {"b.ppam", ".hidden.ppam", "A.PPAM", "folder.ppam/x", "z"}) {
    sandbox_.writeFile(std::string("/Program/") + name, "x");
  }
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(host("/Program"))) {
    expected.push_back(entry.path().filename().string());
  }
  const auto names = files_.contentsOfDirectory("/Program");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(PosixFileManagerTest, TildeExpansion) {
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/Users/tester"},
      {"~/", "/Users/tester"},
      {"~/Documents/Quorvale Backup", "/Users/tester/Documents/Quorvale Backup"},
      {"~alice", "/Users/alice"},
      {"~alice/Backup/", "/Users/alice/Backup"},
      {"/Volumes/~/x", "/Volumes/~/x"},
      {"relative/~", "relative/~"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(files_.expandTildeInPath(path), expected);
  EXPECT_EQ(files_.homeDirectoryForCurrentUser(), "/Users/tester");
  EXPECT_EQ(files_.urlsForDirectory(SearchPathDirectory::library),
            std::vector<std::string>{"/Users/tester/Library"});
  EXPECT_EQ(files_.urlsForDirectory(SearchPathDirectory::applicationSupport),
            std::vector<std::string>{"/Users/tester/Library/Application Support"});
}

TEST_F(PosixFileManagerTest, RemovingALinkLeavesItsTargetAlone) {
  sandbox_.writeFile("/target/keep.txt", "keep");
  sandbox_.writeFile("/folder/sub/file", "x");
  files_.createSymbolicLink("/link", "/target");
  files_.createSymbolicLink("/folder/inner-link", sandbox_.host("/target"));

  files_.removeItem("/link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(host("/link"))));
  files_.removeItem("/folder");
  EXPECT_FALSE(fs::exists(fs::symlink_status(host("/folder"))));
  EXPECT_EQ(sandbox_.readFile("/target/keep.txt"), "keep");

  EXPECT_EQ(errorOf([&] { files_.removeItem("/"); }).code(), fileWriteNoPermission);
  EXPECT_TRUE(fs::exists(host("/target/keep.txt")));
}

TEST_F(PosixFileManagerTest, LinksKeepTheirTargetTextAndAreFollowedInsideTheView) {
  sandbox_.writeFile("/Library/App.app/Contents/Info.plist", "x");
  files_.createSymbolicLink("/Applications/QV Sync", "/Library/App.app");
  EXPECT_EQ(fs::read_symlink(host("/Applications/QV Sync")).string(), "/Library/App.app");
  bool isDirectory = false;
  EXPECT_TRUE(files_.fileExists("/Applications/QV Sync", &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(files_.contentsOfDirectory("/Applications/QV Sync"),
            std::vector<std::string>{"Contents"});

  files_.createSymbolicLink("/dangling", "/nowhere");
  EXPECT_FALSE(files_.fileExists("/dangling"));
  files_.createSymbolicLink("/loop", "/loop");
  EXPECT_FALSE(files_.fileExists("/loop"));
  sandbox_.writeFile("/file", "x");
  EXPECT_TRUE(files_.fileExists("/file", &isDirectory));
  EXPECT_FALSE(isDirectory);
}

// Every operation takes a link's absolute target from the root: it works through a
// folder that a link with a macOS target stands for, as it would on macOS.
TEST_F(PosixFileManagerTest, EveryOperationWorksThroughAFolderLinkedWithAMacOSTarget) {
  sandbox_.writeFile("/Shared/Data/file", "x");
  fs::create_symlink("/Shared/Data", host("/Linked"));
  fs::create_symlink("/Linked/file", host("/Shared/LinkedFile"));  // two links deep
  const std::string data = "/Shared/Data";

  bool isDirectory = false;
  EXPECT_TRUE(files_.fileExists("/Linked", &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(files_.fileExists("/Linked/file", &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_EQ(files_.contentsOfDirectory("/Linked"), std::vector<std::string>{"file"});
  EXPECT_EQ(files_.contentsOfFile("/Linked/file"), "x");
  EXPECT_EQ(files_.contentsOfFile("/Shared/LinkedFile"), "x");

  files_.writeData("/Linked/plain", "p", false);
  files_.writeData("/Linked/atomic", "a", true);
  EXPECT_TRUE(files_.createFile("/Linked/created", "c"));
  files_.createDirectory("/Linked/a/b", true, 0700);
  files_.createDirectory("/Linked/a/b", true);  // exists: no error
  files_.createDirectory("/Linked/single", false);
  files_.copyItem("/Linked/file", "/Linked/copy");
  files_.copyItem("/Linked/a", "/Linked/a copy");
  files_.setPosixPermissions("/Linked/copy", 0640);
  files_.createSymbolicLink("/Linked/link", "/Linked/file");
  auto handle = files_.openForWriting("/Linked/file");
  handle->write("y");
  handle->close();
  files_.removeItem("/Linked/plain");

  EXPECT_EQ(sandbox_.readFile(data + "/file"), "xy");
  EXPECT_FALSE(fs::exists(host(data + "/plain")));
  EXPECT_EQ(sandbox_.readFile(data + "/atomic"), "a");
  EXPECT_EQ(sandbox_.readFile(data + "/created"), "c");
  EXPECT_EQ(mode(data + "/a"), 0700u);
  EXPECT_EQ(mode(data + "/a/b"), 0700u);
  EXPECT_TRUE(fs::is_directory(host(data + "/single")));
  EXPECT_TRUE(fs::is_directory(host(data + "/a copy/b")));
  EXPECT_EQ(sandbox_.readFile(data + "/copy"), "x");
  EXPECT_EQ(mode(data + "/copy"), 0640u);
  EXPECT_EQ(fs::read_symlink(host(data + "/link")).string(), "/Linked/file");
  EXPECT_EQ(files_.contentsOfFile("/Linked/link"), "xy");

  // Removing the link removes the link, not the folder it stands for.
  files_.removeItem("/Linked");
  EXPECT_FALSE(fs::exists(fs::symlink_status(host("/Linked"))));
  EXPECT_TRUE(fs::exists(host(data + "/file")));
}

// A link whose target names a host folder outside the root leads to that path inside
// the root: no operation reads, changes or removes anything of the host folder.
TEST_F(PosixFileManagerTest, NoOperationReachesAHostFolderThroughALink) {
  doubles::OutsideFolder outside;
  outside.write("secret", "host");
  outside.write("sub/inner", "host");
  const auto before = outside.snapshot();
  fs::create_symlink(outside.path(), host("/Linked"));
  fs::create_symlink(outside.file("secret"), host("/LinkedFile"));
  fs::create_symlink("../../../../../../../../.." + outside.path(), host("/Climbing"));
  sandbox_.writeFile("/data/file", "x");

  for (const std::string folder : {"/Linked", "/Climbing"}) {
    SCOPED_TRACE(folder);
    const std::string secret = folder + "/secret";
    EXPECT_FALSE(files_.fileExists(folder));
    EXPECT_FALSE(files_.fileExists(secret));
    EXPECT_THROW(files_.contentsOfDirectory(folder), PlatformError);
    EXPECT_THROW(files_.contentsOfFile(secret), PlatformError);
    EXPECT_THROW(files_.writeData(secret, "x", false), PlatformError);
    EXPECT_THROW(files_.writeData(secret, "x", true), PlatformError);
    EXPECT_FALSE(files_.createFile(secret, "x"));
    EXPECT_THROW(files_.removeItem(secret), PlatformError);
    EXPECT_THROW(files_.removeItem(folder + "/sub"), PlatformError);
    EXPECT_THROW(files_.copyItem(secret, "/copy"), PlatformError);
    EXPECT_THROW(files_.copyItem("/data/file", folder + "/sub/copy"), PlatformError);
    EXPECT_THROW(files_.setPosixPermissions(secret, 0777), PlatformError);
    EXPECT_THROW(files_.createSymbolicLink(folder + "/sub/link", "/x"), PlatformError);
    EXPECT_THROW(files_.openForWriting(secret), PlatformError);
  }
  EXPECT_FALSE(files_.fileExists("/LinkedFile"));
  EXPECT_THROW(files_.contentsOfFile("/LinkedFile"), PlatformError);
  EXPECT_THROW(files_.openForWriting("/LinkedFile"), PlatformError);
  EXPECT_THROW(files_.setPosixPermissions("/LinkedFile", 0777), PlatformError);
  // A folder is never made where a link that leads nowhere stands ("file exists", as
  // mkdir says); a file written through such a link is its target inside the root.
  EXPECT_EQ(
      errorOf([&] { files_.createDirectory("/Linked/sub/new", true); }).underlyingError()->code(),
      EEXIST);
  EXPECT_EQ(errorOf([&] { files_.createDirectory("/Linked", false); }).underlyingError()->code(),
            EEXIST);
  EXPECT_FALSE(fs::exists(host(outside.path())));
  fs::create_directories(host(outside.path()));
  files_.writeData("/LinkedFile", "inside", false);
  EXPECT_EQ(sandbox_.readFile(outside.file("secret")), "inside");

  EXPECT_EQ(outside.snapshot(), before);
}

TEST_F(PosixFileManagerTest, FoldersWithIntermediatesGetTheRequestedPermissions) {
  sandbox_.writeFile("/Users/tester/Library/keep", "x");
  fs::permissions(host("/Users/tester/Library"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  files_.createDirectory("/Users/tester/Library/Application Scripts/com.microsoft.Powerpoint", true,
                         0700);
  EXPECT_EQ(mode("/Users/tester/Library"), 0750u);
  EXPECT_EQ(mode("/Users/tester/Library/Application Scripts"), 0700u);
  EXPECT_EQ(mode("/Users/tester/Library/Application Scripts/com.microsoft.Powerpoint"), 0700u);
  // An existing folder is no error and keeps its permissions.
  files_.createDirectory("/Users/tester/Library", true, 0700);
  EXPECT_EQ(mode("/Users/tester/Library"), 0750u);
  EXPECT_EQ(errorOf([&] { files_.createDirectory("/Users/tester/Library", false); }).code(),
            fileWriteFileExists);
  EXPECT_EQ(errorOf([&] { files_.createDirectory("", true); }).code(), fileNoSuchFile);
}

TEST_F(PosixFileManagerTest, CopiesFilesFoldersAndLinks) {
  sandbox_.writeFile("/src/qvd.scpt", "script");
  fs::permissions(host("/src/qvd.scpt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  sandbox_.writeFile("/src/app.app/Contents/MacOS/app", "#!/bin/sh\n");
  files_.createSymbolicLink("/src/app.app/Contents/link", "MacOS/app");

  files_.copyItem("/src/qvd.scpt", "/dst.scpt");
  EXPECT_EQ(sandbox_.readFile("/dst.scpt"), "script");
  EXPECT_EQ(mode("/dst.scpt"), 0700u);
  files_.setPosixPermissions("/dst.scpt", 0600);
  EXPECT_EQ(mode("/dst.scpt"), 0600u);

  files_.copyItem("/src/app.app", "/Applications/app.app");
  EXPECT_EQ(sandbox_.readFile("/Applications/app.app/Contents/MacOS/app"), "#!/bin/sh\n");
  EXPECT_EQ(fs::read_symlink(host("/Applications/app.app/Contents/link")).string(), "MacOS/app");

  // A folder into itself is refused and leaves nothing behind.
  EXPECT_EQ(errorOf([&] { files_.copyItem("/src", "/src/inside"); }).underlyingError()->code(),
            EINVAL);
  EXPECT_FALSE(fs::exists(host("/src/inside")));
}

TEST_F(PosixFileManagerTest, AHandleAppendsToAnExistingFileOnly) {
  sandbox_.writeFile("/log", "first\n");
  auto handle = files_.openForWriting("/log");
  handle->seekToEnd();
  handle->write("second\n");
  // Parts are written one after the other, empty ones and a large one included.
  const std::string large(1 << 20, 'x');
  handle->write({"", "third ", large, "", "\n"});
  handle->close();
  EXPECT_EQ(sandbox_.readFile("/log"), "first\nsecond\nthird " + large + "\n");
  EXPECT_EQ(errorOf([&] { handle->write("late"); }).underlyingError()->code(), EBADF);
  EXPECT_EQ(errorOf([&] { handle->write({"late"}); }).underlyingError()->code(), EBADF);
  EXPECT_FALSE(fs::exists(host("/other")));
  EXPECT_THROW(files_.openForWriting("/other"), PlatformError);
  EXPECT_FALSE(fs::exists(host("/other")));
}

TEST_F(PosixFileManagerTest, AHandleThroughALinkWritesTheFileTheLinkNamesInTheView) {
  sandbox_.writeFile("/data/real.log", "first\n");
  files_.createSymbolicLink("/log", "/data/real.log");
  auto handle = files_.openForWriting("/log");
  handle->seekToEnd();
  handle->write("second\n");
  handle->close();
  EXPECT_EQ(sandbox_.readFile("/data/real.log"), "first\nsecond\n");
}

// A path longer than the host lets a path be opened is refused alike by every
// operation, as mkdir refuses it: the existence test finds nothing, and the folder
// maker fails with "name too long" rather than make what nothing could find again,
// whether the folders are there already or not. A path just short of the limit works.
TEST_F(PosixFileManagerTest, PathsTooLongToOpenAreNeitherFoundNorMade) {
  const std::string component(250, 'x');
  std::string existing = "/deep";
  std::string shortEnough = "/short";
  while (existing.size() < PATH_MAX + 10) existing += "/" + component;
  while (shortEnough.size() + component.size() + 1 < PATH_MAX - 10) {
    shortEnough += "/" + component;
  }
  // The deep folders, made on the host a folder at a time.
  int folder = open(sandbox_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const auto& name : pathComponents(existing)) {
    mkdirat(folder, name.c_str(), 0755);
    const int next = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
  }
  ASSERT_GE(folder, 0);
  close(folder);
  const std::string missing = "/missing" + existing.substr(5);

  for (const auto& path : {existing, missing, existing + "/more"}) {
    SCOPED_TRACE(path.substr(0, 40) + "... (" + std::to_string(path.size()) + ")");
    EXPECT_FALSE(files_.fileExists(path));
    for (const bool intermediates : {true, false}) {
      const auto create = [&] { files_.createDirectory(path, intermediates); };
      EXPECT_EQ(errorOf(create).code(), fileWriteInvalidFileName);
      EXPECT_EQ(errnoOf(create), ENAMETOOLONG);
      // The cause is named: the name itself is short.
      EXPECT_EQ(errorOf(create).localizedDescription(),
                "The file \u201c" + path.substr(path.rfind('/') + 1) +
                    "\u201d couldn\u2019t be saved because its path is too long.");
    }
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { files_.writeData(path, "x", true); },
             [&] { files_.createSymbolicLink(path, "/x"); },
             [&] { files_.removeItem(path); },
         }) {
      EXPECT_EQ(errnoOf(operation), ENAMETOOLONG);
    }
  }
  EXPECT_FALSE(fs::exists(host("/missing")));
  EXPECT_TRUE(fs::is_directory(host("/deep")));

  // A name longer than a folder holds is itself too long, wherever it stands.
  const std::string longName(NAME_MAX + 1, 'n');
  for (const bool intermediates : {true, false}) {
    const auto create = [&] { files_.createDirectory("/" + longName, intermediates); };
    EXPECT_EQ(errorOf(create).code(), fileWriteInvalidFileName);
    EXPECT_EQ(errnoOf(create), ENAMETOOLONG);
    EXPECT_EQ(errorOf(create).localizedDescription(),
              "The file name \u201c" + longName + "\u201d is invalid because it is too long.");
  }
  EXPECT_EQ(errorOf([&] { files_.contentsOfFile("/" + longName); }).localizedDescription(),
            "The file name \u201c" + longName + "\u201d is invalid because it is too long.");

  files_.createDirectory(shortEnough, true);
  bool isDirectory = false;
  EXPECT_TRUE(files_.fileExists(shortEnough, &isDirectory));
  EXPECT_TRUE(isDirectory);
}

// A FIFO with a reader, standing at a host path until it is destroyed: an open of it
// for writing without waiting would succeed.
class ReadFifo {
 public:
  explicit ReadFifo(const std::string& hostPath) {
    EXPECT_EQ(mkfifo(hostPath.c_str(), 0600), 0);
    fd_ = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~ReadFifo() { close(fd_); }
  ReadFifo(const ReadFifo&) = delete;
  ReadFifo& operator=(const ReadFifo&) = delete;

  // What was written into it.
  std::string received() const {
    char buffer[256];
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
  }

 private:
  int fd_ = -1;
};

// The file manager writes into a file, or through it, only when it is a regular file
// of its own: a FIFO (with a reader, so that the open itself would not fail) and a
// hard link to a file outside the root are refused before anything is written, and
// so is reading anything but a regular file. Nothing blocks.
TEST_F(PosixFileManagerTest, FilesWrittenIntoAreRegularFilesOfTheirOwn) {
  doubles::OutsideFolder outside;
  outside.write("secret", "host");
  const auto before = outside.snapshot();
  sandbox_.writeFile("/data/keep", "x");
  ASSERT_EQ(link(outside.file("secret").c_str(), host("/data/linked").c_str()), 0);
  const ReadFifo fifo(host("/data/fifo"));

  struct Case {
    const char* what;
    std::function<void()> operation;
    int err;
  };
  const std::vector<Case> cases = {
      {"append through a hard link", [&] { files_.openForWriting("/data/linked"); }, EMLINK},
      {"write through a hard link", [&] { files_.writeData("/data/linked", "x", false); }, EMLINK},
      {"append to a FIFO", [&] { files_.openForWriting("/data/fifo"); }, EINVAL},
      {"write into a FIFO", [&] { files_.writeData("/data/fifo", "x", false); }, EINVAL},
      {"read a FIFO", [&] { files_.contentsOfFile("/data/fifo"); }, EINVAL},
      {"copy a FIFO", [&] { files_.copyItem("/data/fifo", "/data/copy"); }, ENOTSUP},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errnoOf(c.operation), c.err) << c.what;
  }
  EXPECT_EQ(fifo.received(), "");
  EXPECT_EQ(outside.snapshot(), before);
  EXPECT_FALSE(fs::exists(host("/data/copy")));
  // Replaced whole, by a rename, a hard link is no longer written through.
  files_.writeData("/data/linked", "inside", true);
  EXPECT_EQ(sandbox_.readFile("/data/linked"), "inside");
  EXPECT_EQ(outside.snapshot(), before);
}

// A file appended to before is appended to again without a further look only while it
// is that very file with one link: once a hard link outside reaches it, or a hard link
// to a file outside stands at its name, the append is refused.
TEST_F(PosixFileManagerTest, AFileAppendedToBeforeIsRefusedOnceAnotherLinkReachesIt) {
  doubles::OutsideFolder outside;
  outside.write("secret", "host");
  sandbox_.writeFile("/data/log", "a");
  const auto append = [&](const std::string& text) {
    auto handle = files_.openForWriting("/data/log");
    handle->write(text);
    handle->close();
  };
  append("b");
  append("c");

  const std::string log = host("/data/log");
  ASSERT_EQ(link(log.c_str(), outside.file("log").c_str()), 0);
  EXPECT_EQ(errnoOf([&] { append("x"); }), EMLINK);
  ASSERT_EQ(unlink(outside.file("log").c_str()), 0);
  append("d");
  EXPECT_EQ(sandbox_.readFile("/data/log"), "abcd");

  const auto before = outside.snapshot();
  ASSERT_EQ(link(outside.file("secret").c_str(), host("/data/staged").c_str()), 0);
  ASSERT_EQ(rename(host("/data/staged").c_str(), log.c_str()), 0);
  EXPECT_EQ(errnoOf([&] { append("x"); }), EMLINK);
  EXPECT_EQ(outside.snapshot(), before);
}

// A copy given permissions has them from the start, on the copy only: a file's,
// before it is renamed into place; a folder's, on the folder made. A link has none
// of its own: it is copied, and the permissions are refused. The copy still fails
// where something stands at the destination.
TEST_F(PosixFileManagerTest, ACopyWithPermissionsGivesThemToTheCopyItself) {
  sandbox_.writeFile("/src/qvd.scpt", "script");
  sandbox_.writeFile("/src/folder/inner", "x");
  fs::permissions(host("/src/qvd.scpt"), fs::perms(0755));
  files_.createSymbolicLink("/src/link", "/src/qvd.scpt");
  fs::create_directories(host("/dst"));

  EXPECT_EQ(files_.copyItem("/src/qvd.scpt", "/dst/qvd.scpt", 0600), std::nullopt);
  EXPECT_EQ(mode("/dst/qvd.scpt"), 0600u);
  EXPECT_EQ(sandbox_.readFile("/dst/qvd.scpt"), "script");
  EXPECT_EQ(files_.copyItem("/src/folder", "/dst/folder", 0750), std::nullopt);
  EXPECT_EQ(mode("/dst/folder"), 0750u);
  const auto refused = files_.copyItem("/src/link", "/dst/link", 0600);
  ASSERT_TRUE(refused.has_value() && refused->underlyingError());
  EXPECT_EQ(refused->underlyingError()->code(), EOPNOTSUPP);
  EXPECT_EQ(fs::read_symlink(host("/dst/link")).string(), "/src/qvd.scpt");
  EXPECT_EQ(mode("/src/qvd.scpt"), 0755u);

  EXPECT_EQ(errorOf([&] { files_.copyItem("/src/qvd.scpt", "/dst/qvd.scpt", 0644); }).code(),
            fileWriteFileExists);
  EXPECT_EQ(mode("/dst/qvd.scpt"), 0600u);
  EXPECT_EQ(sortedNames(host("/dst")), (std::vector<std::string>{"folder", "link", "qvd.scpt"}));
}

TEST_F(PosixFileManagerTest, CreateFileReportsSuccessAsABoolean) {
  EXPECT_TRUE(files_.createFile("/Users/tester/installed", ""));
  EXPECT_EQ(sandbox_.readFile("/Users/tester/installed"), "");
  EXPECT_TRUE(files_.createFile("/Users/tester/secret", "s", 0600));
  EXPECT_EQ(mode("/Users/tester/secret"), 0600u);
  EXPECT_FALSE(files_.createFile("/missing/installed", ""));
}

}  // namespace
}  // namespace qvd::platform
