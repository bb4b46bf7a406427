#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/FileSystemView.h"

namespace qvd::platform {
namespace {

// Sets an environment variable for one scope and restores the earlier value.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(FileSystemView, AbsolutePathsStayInsideTheRoot) {
  ScopedVariable root("QVD_ROOT", "/tmp/view/");
  struct Case {
    std::string mac;
    std::string host;
  };
  const Case cases[] = {
      {"/", "/tmp/view"},
      {"/Users/tester/Library", "/tmp/view/Users/tester/Library"},
      {"//Users//./tester/", "/tmp/view/Users/tester"},
      {"/Users/tester/../../../../etc/passwd", "/tmp/view/etc/passwd"},
      {"/..", "/tmp/view"},
      {"relative/../path", "relative/../path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostPath(c.mac), c.host) << c.mac;
  EXPECT_EQ(rootFolder(), "/tmp/view");
}

TEST(FileSystemView, HostPathsInsideTheRootReadAsMacPaths) {
  ScopedVariable root("QVD_ROOT", "/tmp/view");
  EXPECT_EQ(macPath("/tmp/view"), "/");
  EXPECT_EQ(macPath("/tmp/view/Applications/QV Sync"), "/Applications/QV Sync");
  EXPECT_EQ(macPath("/tmp/viewer/x"), "/tmp/viewer/x");
  EXPECT_EQ(macPath("/usr/bin"), "/usr/bin");
}

TEST(FileSystemView, WithoutARootTheHostIsTheView) {
  for (const auto& value : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
    ScopedVariable root("QVD_ROOT", value);
    EXPECT_EQ(rootFolder(), "/");
    EXPECT_EQ(hostPath("/a/./b/../c"), "/a/c");
    EXPECT_EQ(macPath("/a/c"), "/a/c");
  }
}

TEST(FileSystemView, HomeFolderFollowsTheAccountName) {
  {
    ScopedVariable user("USER", "alice");
    EXPECT_EQ(currentUserName(), "alice");
    EXPECT_EQ(homeDirectoryForCurrentUser(), "/Users/alice");
  }
  ScopedVariable user("USER", std::nullopt);
  EXPECT_FALSE(currentUserName().empty());
  EXPECT_EQ(homeDirectoryForCurrentUser(), "/Users/" + currentUserName());
}

}  // namespace
}  // namespace qvd::platform
