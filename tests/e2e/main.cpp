// The end-to-end tests run the real launcher. Each test process takes a
// network namespace of its own first, so that the launcher's named events
// (abstract sockets) and the servers' ports never meet another test's.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!mt::EnterPrivateNetwork()) {
    std::fprintf(stderr, "cannot enter a private network namespace\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
