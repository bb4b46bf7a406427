// Test entry. Every test process works inside a sandbox root of its own (QVD_ROOT)
// with a fixed account name, so that nothing a test logs or writes reaches the
// host's real folders. Tests that need a fresh root make one with Sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string root = (std::filesystem::temp_directory_path() / "qvd-test-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 2;
  setenv("QVD_ROOT", root.c_str(), 1);
  setenv("USER", "tester", 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
