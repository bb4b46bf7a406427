#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Doubles/FolderSwap.h"
#include "Doubles/ScopedEnvironment.h"
#include "Doubles/SqliteConnection.h"
#include "Platform/FileSystemView.h"
#include "Sandbox/Sandbox.h"

namespace qvd::platform {
namespace {

sandbox::SandboxOptions bareRoot() {
  sandbox::SandboxOptions options;
  options.officeContainer = false;
  options.addInFolder = false;
  return options;
}

TEST(FileSystemView, HostPathsInsideTheRootReadAsMacPaths) {
  test::ScopedEnvironment environment;
  environment.set("QVD_ROOT", "/tmp/view/");
  EXPECT_EQ(rootFolder(), "/tmp/view");
  EXPECT_EQ(macPath("/tmp/view"), "/");
  EXPECT_EQ(macPath("/tmp/view/Applications/QV Sync"), "/Applications/QV Sync");
  EXPECT_EQ(macPath("/tmp/viewer/x"), "/tmp/viewer/x");
  EXPECT_EQ(macPath("/usr/bin"), "/usr/bin");
}

TEST(FileSystemView, WithoutARootPathsAreOnlyNormalised) {
  for (const auto& value : std::vector<std::optional<std::string>>{std::nullopt, "", "/"}) {
    test::ScopedEnvironment environment;
    if (value) {
      environment.set("QVD_ROOT", *value);
    } else {
      environment.unset("QVD_ROOT");
    }
    EXPECT_EQ(rootFolder(), "/");
    for (const auto finalLink : {FinalLink::follow, FinalLink::keep}) {
      EXPECT_EQ(resolveInRoot("/a/./b/../c/", finalLink).path, "/a/c");
      EXPECT_EQ(resolveInRoot("/../..", finalLink).path, "/");
    }
    EXPECT_EQ(macPath("/a/c"), "/a/c");
  }
}

// A root with links of every shape, and the host folder that one of them names.
class ResolveInRootTest : public ::testing::Test {
 protected:
  ResolveInRootTest() {
    sandbox_.writeFile("/Shared/Office/file", "x");
    sandbox_.writeFile("/Users/tester/Library/keep", "x");
    link("/Users/tester/Library/Office", "/Shared/Office");  // absolute, a macOS path
    link("/Users/tester/Library/Relative", "../../../Shared/Office");
    link("/Users/tester/Library/Climber", "../../../../../../../Shared/Office");
    link("/Users/tester/Library/Host", host_.path());              // a host folder
    link("/Users/tester/Library/HostFile", host_.file("secret"));  // a host file
    link("/Users/tester/Library/Dangling", "/Volumes/Backup");
    link("/Users/tester/Library/DanglingRelative", "../Nowhere/x");
    link("/Users/tester/Library/ToFile", "/Shared/Office/file");
    link("/Users/tester/Library/Chained", "Office/../Office/./");
    link("/Users/tester/Library/Up", "..");
    link("/loop", "/loop");
    link("/ping", "pong");
    link("/pong", "/ping");
    // A chain of 40 links resolves; one more is too many.
    for (int i = 0; i < 41; ++i) {
      link("/chain" + std::to_string(i), i == 0 ? "/Shared" : "chain" + std::to_string(i - 1));
    }
    // Chains of links to a folder and, inside it, to a file: the links of a path count
    // together, those before its last component and its last one alike.
    for (int i = 0; i < 21; ++i) {
      link("/dir" + std::to_string(i), i == 0 ? "/Shared" : "dir" + std::to_string(i - 1));
      link("/Shared/f" + std::to_string(i),
           i == 0 ? "/Shared/Office/file" : "f" + std::to_string(i - 1));
    }
    std::ofstream(host_.file("secret")) << "host";
  }

  void link(const std::string& mac, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(sandbox_.host(mac)).parent_path());
    std::filesystem::create_symlink(target, sandbox_.host(mac));
  }

  // One path walked inside the root, as every walk takes it: resolveInRoot, openInRoot
  // (the kernel's walk and the walk on descriptors) and holdTarget.
  struct Case {
    std::string mac;
    FinalLink finalLink;
    // The macOS path of what the walk reaches, with what is missing kept as written;
    // "" for an error.
    std::string reached;
    int error;
    // holdTarget's answer where the path ends at a folder, with no last component to
    // hold (EINVAL); 0 where it is the walk's.
    int holdError = 0;
  };

  std::vector<Case> cases() const {
    const std::string library = "/Users/tester/Library";
    const auto follow = FinalLink::follow;
    const auto keep = FinalLink::keep;
    std::string climbs = "/Users/tester";
    for (int i = 0; i < 400; ++i) climbs += "/Library/./..";
    return {
        {"/", follow, "/", 0, EINVAL},
        {"/..", follow, "/", 0, EINVAL},
        {library + "/Office/file", follow, "/Shared/Office/file", 0},
        {library + "/Office/", follow, "/Shared/Office", 0},
        {library + "/Office", keep, library + "/Office", 0},
        {library + "/Office/file", keep, "/Shared/Office/file", 0},
        {library + "/Relative/file", follow, "/Shared/Office/file", 0},
        {library + "/Climber/file", follow, "/Shared/Office/file", 0},
        {library + "/Chained/file", follow, "/Shared/Office/file", 0},
        {library + "/Chained", follow, "/Shared/Office", 0, EINVAL},
        {library + "/Up", follow, "/Users/tester", 0, EINVAL},
        {library + "/Up/Library/keep", follow, library + "/keep", 0},
        {library + "/Office/../../..", follow, "/", 0, EINVAL},
        {library + "/../../../../etc/passwd", follow, "/etc/passwd", 0},
        // A host target is a macOS path like any other: looked for inside the root.
        {library + "/Host/secret", follow, host_.path() + "/secret", 0},
        {library + "/HostFile", follow, host_.path() + "/secret", 0},
        {library + "/HostFile", keep, library + "/HostFile", 0},
        // What does not exist yet stays as written below the last real folder.
        {library + "/Dangling", follow, "/Volumes/Backup", 0},
        {library + "/Dangling/Quorvale Backup", follow, "/Volumes/Backup/Quorvale Backup", 0},
        {library + "/Dangling", keep, library + "/Dangling", 0},
        {library + "/DanglingRelative", follow, "/Users/tester/Nowhere/x", 0},
        {library + "/Missing/a/b", follow, library + "/Missing/a/b", 0},
        {library + "/Missing/../keep", follow, "", ENOENT},
        {library + "/Missing/.", follow, "", ENOENT},
        // A file asked for as a folder.
        {library + "/ToFile/x", follow, "", ENOTDIR},
        {library + "/keep/..", follow, "", ENOTDIR},
        {library + "/keep/x", follow, "", ENOTDIR},
        // A path that ends in "/" names a folder, through a final link too.
        {library + "/keep/", follow, "", ENOTDIR},
        {library + "/ToFile/", keep, "", ENOTDIR},
        {library + "/Office/", keep, "/Shared/Office", 0},
        {library + "/Missing/", follow, library + "/Missing", 0},
        {"/loop/", keep, "", ELOOP},
        // Loops, and the one budget of 40 links for a whole path.
        {"/loop", follow, "", ELOOP},
        {"/loop", keep, "/loop", 0},
        {"/loop/x", keep, "", ELOOP},
        {"/ping", follow, "", ELOOP},
        {"/chain39", follow, "/Shared", 0},
        {"/chain40", follow, "", ELOOP},
        {"/dir19/f19", follow, "/Shared/Office/file", 0},
        {"/dir20/f19", follow, "", ELOOP},
        {"/dir20/f19", keep, "/Shared/f19", 0},
        // Longer than a path that may be opened or held, but named all the same.
        {climbs + "/Library/Office/file", follow, "/Shared/Office/file", 0},
        {climbs + "/Library/Office/file", keep, "/Shared/Office/file", 0},
    };
  }

  static std::string trace(const Case& c) {
    return c.mac.substr(0, 80) +
           (c.mac.size() > 80 ? "... (" + std::to_string(c.mac.size()) + ")" : "") +
           (c.finalLink == FinalLink::keep ? " (keep)" : "");
  }

  // The host path of a macOS path that the table gives.
  std::string hostOf(const std::string& mac) const {
    return mac == "/" ? sandbox_.root() : sandbox_.host(mac);
  }

  // The identity of a host item, its last link not followed; "" when it is missing.
  static std::string identity(const std::string& hostPath) {
    struct stat status {};
    if (lstat(hostPath.c_str(), &status) != 0) return "";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  static std::string identity(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return "none";
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }

  // Whether a macOS path is too long to be opened below the root.
  static bool tooLongToOpen(const std::string& mac) {
    return mac.size() - mac.find_first_not_of('/') >= PATH_MAX;
  }

  doubles::ScratchFolder host_;  // outside the root
  sandbox::Sandbox sandbox_{bareRoot()};
};

TEST_F(ResolveInRootTest, EveryComponentIsResolvedInsideTheRoot) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(trace(c));
    const HostPath resolved = resolveInRoot(c.mac, c.finalLink);
    EXPECT_EQ(resolved.error, c.error);
    EXPECT_EQ(resolved.path, c.reached.empty() ? "" : hostOf(c.reached));
  }
  // A relative path is taken from the root's "/", never from the process's folder.
  EXPECT_EQ(resolveInRoot("Shared/../Shared/Office").path, sandbox_.host("/Shared/Office"));
  EXPECT_EQ(resolveInRoot("../../Shared").path, sandbox_.host("/Shared"));
  EXPECT_EQ(resolveInRoot("missing/../path").error, ENOENT);
  EXPECT_EQ(resolveInRoot("").path, "");
}

// openInRoot opens what the walk reaches, on the kernel's walk and on the walk on
// descriptors alike; what is missing is not there to open, and a path too long to be
// opened is refused.
TEST_F(ResolveInRootTest, OpenInRootOpensWhatTheWalkReachesOnEitherWalk) {
  for (const bool kernel : {true, false}) {
    for (const auto& c : cases()) {
      SCOPED_TRACE(trace(c) + (kernel ? " kernel" : " descriptors"));
      const std::string expected = tooLongToOpen(c.mac) ? "error " + std::to_string(ENAMETOOLONG)
                                   : c.error != 0       ? "error " + std::to_string(c.error)
                                   : identity(hostOf(c.reached)).empty()
                                       ? "error " + std::to_string(ENOENT)
                                       : identity(hostOf(c.reached));
      setKernelWalkAllowed(kernel);
      const int fd = openInRoot(c.mac, O_PATH | (c.finalLink == FinalLink::keep ? O_NOFOLLOW : 0));
      const int err = errno;
      setKernelWalkAllowed(true);
      const std::string opened = fd < 0 ? "error " + std::to_string(err) : identity(fd);
      if (fd >= 0) close(fd);
      EXPECT_EQ(opened, expected);
    }
  }
}

// holdTarget follows every link, final ones included, and holds the folder of what
// the walk reaches, with its name: what is there, or what is to be made where its
// folder is. A path that ends at a folder has nothing to hold.
TEST_F(ResolveInRootTest, HoldTargetHoldsTheFolderOfWhatTheWalkReaches) {
  for (const auto& c : cases()) {
    if (c.finalLink == FinalLink::keep) continue;
    SCOPED_TRACE(trace(c));
    const std::filesystem::path reached(hostOf(c.reached));
    const std::string expected =
        tooLongToOpen(c.mac) ? "error " + std::to_string(ENAMETOOLONG)
        : c.error != 0       ? "error " + std::to_string(c.error)
        : c.holdError != 0   ? "error " + std::to_string(c.holdError)
        : identity(reached.parent_path().string()).empty()
            ? "error " + std::to_string(ENOENT)
            : identity(reached.parent_path().string()) + " " + reached.filename().string();
    HeldEntry entry;
    const int err = holdTarget(c.mac, entry);
    EXPECT_EQ(
        err == 0 ? identity(entry.folder.get()) + " " + entry.name : "error " + std::to_string(err),
        expected);
  }
}

// The kernel's own resolution inside a root (openat2 with RESOLVE_IN_ROOT), where the
// host has it, agrees with ours on every path that exists. The kernel gives up with
// EAGAIN when anything is renamed anywhere during its walk, as other tests do beside
// this one: it is asked again then.
TEST_F(ResolveInRootTest, AgreesWithTheKernelsResolutionInsideARoot) {
  const int root = open(sandbox_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const std::string canonicalRoot = std::filesystem::canonical(sandbox_.root()).string();
  std::vector<std::string> paths = {"/", "/..", "/loop", "/ping", "/chain39", "/chain40"};
  for (const char* name : {"Office", "Office/file", "Relative/file", "Climber/file", "Chained/file",
                           "Office/../../..", "Host", "Host/secret", "HostFile", "Dangling",
                           "Missing/../keep", "ToFile/x", "keep/..", "../../../.."}) {
    paths.push_back(std::string("/Users/tester/Library/") + name);
  }
  int compared = 0;
  for (const auto& path : paths) {
    for (const auto finalLink : {FinalLink::follow, FinalLink::keep}) {
      SCOPED_TRACE(path + (finalLink == FinalLink::keep ? " (keep)" : ""));
      open_how how{};
      how.flags = O_PATH | O_CLOEXEC | (finalLink == FinalLink::keep ? O_NOFOLLOW : 0);
      how.resolve = RESOLVE_IN_ROOT;
      // The kernel gives up on a walk with ".." or links when anything on the machine
      // was renamed meanwhile (EAGAIN); other tests rename in tight loops, so the
      // reference asks again until it gets an answer.
      long fd = -1;
      do {
        fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
      } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
      if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        close(root);
        GTEST_SKIP() << "the host has no openat2";
      }
      const int kernelError = fd < 0 ? errno : 0;
      const HostPath ours = resolveInRoot(path, finalLink);
      if (kernelError == ENOENT && ours.error == 0) {
        // Ours keeps what is missing, to be created; the host has nothing there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ours.path)));
        continue;
      }
      EXPECT_EQ(ours.error, kernelError);
      if (fd >= 0) {
        const std::string kernelPath =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
        close(static_cast<int>(fd));
        ASSERT_EQ(ours.path.compare(0, sandbox_.root().size(), sandbox_.root()), 0);
        EXPECT_EQ(canonicalRoot + ours.path.substr(sandbox_.root().size()), kernelPath);
        ++compared;
      }
    }
  }
  close(root);
  EXPECT_GT(compared, 10);
}

// Where the kernel has no walk inside a root, the walk on descriptors opens exactly
// what the kernel's walk opens, or fails with the same error, for every shape of link.
TEST_F(ResolveInRootTest, TheWalkOnDescriptorsOpensWhatTheKernelsWalkOpens) {
  link("/Users/tester/Library/NewFile", "/Shared/Office/new");
  std::vector<std::string> paths = {"/", "/..", "/loop", "/ping", "/chain39", "/chain40", ""};
  for (const char* name :
       {"Office", "Office/file", "Relative/file", "Climber/file", "Chained/file", "Office/../../..",
        "Host", "Host/secret", "HostFile", "Dangling", "Missing/../keep", "ToFile/x", "keep/..",
        "../../../..", "keep", "Office/"}) {
    paths.push_back(std::string("/Users/tester/Library/") + name);
  }
  std::string climbs = "/Users/tester";
  for (int i = 0; i < 300; ++i) climbs += "/Library/./..";
  paths.push_back(climbs + "/Library/Office/file");
  for (int i = 0; i < 300; ++i) climbs += "/Library/./..";
  paths.push_back(climbs + "/Library/Office/file");  // longer than a path may be
  // Each walk's answer: the item's identity, or the error.
  const auto opened = [](const std::string& path, int flags, bool kernel) {
    setKernelWalkAllowed(kernel);
    const int fd = openInRoot(path, flags, 0600);
    const int err = errno;
    setKernelWalkAllowed(true);
    if (fd < 0) return "error " + std::to_string(err);
    struct stat status {};
    fstat(fd, &status);
    close(fd);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " +
           std::to_string(status.st_mode);
  };
  for (const auto& path : paths) {
    for (const int flags :
         {O_PATH, O_PATH | O_NOFOLLOW, O_RDONLY, O_RDONLY | O_DIRECTORY, O_RDONLY | O_NOFOLLOW}) {
      SCOPED_TRACE(path.substr(0, 80) + " flags " + std::to_string(flags));
      EXPECT_EQ(opened(path, flags, false), opened(path, flags, true));
    }
  }
  // Creating through a dangling link makes its target inside the root, either way;
  // with O_EXCL the link itself is in the way.
  for (const bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel" : "descriptors");
    EXPECT_EQ(opened("/Users/tester/Library/NewFile", O_WRONLY | O_CREAT | O_EXCL, kernel),
              "error " + std::to_string(EEXIST));
    EXPECT_NE(opened("/Users/tester/Library/NewFile", O_WRONLY | O_CREAT, kernel).rfind("error", 0),
              0u);
    EXPECT_TRUE(std::filesystem::exists(sandbox_.host("/Shared/Office/new")));
    std::filesystem::remove(sandbox_.host("/Shared/Office/new"));
  }
}

// Each climb and descent holds one descriptor at a time, however long the path.
TEST_F(ResolveInRootTest, LongPathsOfClimbsNeverRunOutOfDescriptors) {
  std::string path = "/Users/tester";
  for (int i = 0; i < 5000; ++i) path += "/Library/./..";
  EXPECT_EQ(resolveInRoot(path + "/Library/Office/file").path,
            sandbox_.host("/Shared/Office/file"));
}

// A final link swapped under the walks, for a file or for nothing, in a tight loop: each
// walk answers as the path stood at one moment, the link's target or what took its
// place. A link found gone when it is read is looked at again: it never makes the item
// in its place the target of a path that ends in "/" (a file, where a folder is named),
// nor an error out of a name that is missing at one moment and a link at the next.
TEST_F(ResolveInRootTest, AFinalLinkSwappedUnderTheWalksIsLookedAtAgain) {
  sandbox_.writeFile("/race/item", "file");
  link("/race/gone.aside", "/Shared/Office");
  const std::string office = sandbox_.host("/Shared/Office");
  const std::string inShared = identity(sandbox_.host("/Shared")) + " Office";
  const std::string inRace = identity(sandbox_.host("/race"));
  const std::string notFolder = "error " + std::to_string(ENOTDIR);
  const std::string missing = "error " + std::to_string(ENOENT);
  // Each walk's answer: what it reached, or the error.
  const auto resolved = [](const std::string& mac) {
    const HostPath path = resolveInRoot(mac);
    return path.error != 0 ? "error " + std::to_string(path.error) : path.path;
  };
  const auto held = [](const std::string& mac) {
    HeldEntry entry;
    const int err = holdTarget(mac, entry);
    return err != 0 ? "error " + std::to_string(err)
                    : identity(entry.folder.get()) + " " + entry.name;
  };
  const auto opened = [](const std::string& mac) {
    setKernelWalkAllowed(false);
    const int fd = openInRoot(mac, O_PATH);
    const int err = errno;
    setKernelWalkAllowed(true);
    if (fd < 0) return "error " + std::to_string(err);
    const std::string reached = identity(fd);
    close(fd);
    return reached;
  };
  struct Swap {
    const char* what;
    std::string mac;
    std::function<bool()> swap;  // one change of the path's last component; false if none
    // The answers that a moment of the race allows, by walk.
    std::set<std::string> resolve, hold, open;
  };
  const std::string item = sandbox_.host("/race/item");
  const std::string itemLink = sandbox_.host("/race/item.link");
  std::filesystem::create_symlink("/Shared/Office", itemLink);
  const std::string gone = sandbox_.host("/race/gone");
  const std::string aside = sandbox_.host("/race/gone.aside");
  bool there = false;
  const std::vector<Swap> swaps = {
      {"a file and a link to a folder, named as a folder",
       "/race/item/",
       [&] {
         return renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, itemLink.c_str(), RENAME_EXCHANGE) == 0;
       },
       {notFolder, office},
       {notFolder, inShared},
       {notFolder, identity(office)}},
      {"a link to a folder and nothing",
       "/race/gone",
       [&] {
         there = !there;
         return there ? rename(aside.c_str(), gone.c_str()) == 0
                      : rename(gone.c_str(), aside.c_str()) == 0;
       },
       {office, gone},
       {inShared, inRace + " gone"},
       {identity(office), missing}},
  };
  for (const auto& c : swaps) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> running{true};
    std::atomic<long> swapped{0};
    std::thread swapper([&] {
      while (running.load(std::memory_order_relaxed)) {
        if (c.swap()) ++swapped;
      }
    });
    std::set<std::string> resolve, hold, open;
    const int rounds = doubles::raceRounds(3000);
    for (int round = 0; round < rounds || (swapped.load() == 0 && round < 100 * rounds); ++round) {
      resolve.insert(resolved(c.mac));
      hold.insert(held(c.mac));
      open.insert(opened(c.mac));
    }
    running = false;
    swapper.join();
    EXPECT_GT(swapped.load(), 0);
    const auto unexpected = [](const std::set<std::string>& seen,
                               const std::set<std::string>& allowed) {
      std::vector<std::string> others;
      std::set_difference(seen.begin(), seen.end(), allowed.begin(), allowed.end(),
                          std::back_inserter(others));
      return others;
    };
    EXPECT_EQ(unexpected(resolve, c.resolve), std::vector<std::string>{}) << "resolveInRoot";
    EXPECT_EQ(unexpected(hold, c.hold), std::vector<std::string>{}) << "holdTarget";
    EXPECT_EQ(unexpected(open, c.open), std::vector<std::string>{}) << "openInRoot";
  }
}

TEST(FileSystemView, HomeFolderFollowsTheAccountName) {
  test::ScopedEnvironment environment;
  environment.set("USER", "alice");
  EXPECT_EQ(currentUserName(), "alice");
  EXPECT_EQ(homeDirectoryForCurrentUser(), "/Users/alice");
  environment.unset("USER");
  EXPECT_FALSE(currentUserName().empty());
  EXPECT_EQ(homeDirectoryForCurrentUser(), "/Users/" + currentUserName());
}

}  // namespace
}  // namespace qvd::platform
