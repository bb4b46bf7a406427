// Test entry. Every test process works in a folder of its own (ProcessFolder.h): a
// sandbox root (QVD_ROOT) with a fixed account name, so that nothing a test logs or
// writes reaches the host's real folders, and a temporary folder (TMPDIR) that must be
// empty when the tests end. Tests that need a fresh root make one with Sandbox.
#include <gtest/gtest.h>

#include "ProcessFolder.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qvd::test::makeProcessFolder().empty()) return 2;
  const int result = RUN_ALL_TESTS();
  if (!qvd::test::reportLeftovers(argv[0]).empty()) return 1;
  return result;
}
