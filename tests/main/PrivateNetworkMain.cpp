// The main of the suites that start servers and launchers (integration,
// e2e). Each test process takes a network namespace of its own first, so
// that the launcher's named events (abstract sockets) and the servers' ports
// never meet another test's: a port found free is still free when the
// server binds it.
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
