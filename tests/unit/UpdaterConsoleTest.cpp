// The console run of the updater, with the main sequence replaced: whatever
// way the sequence ends, the console loop gets an outcome and prints it.
#include "LogCapture.h"
#include "Main_CmdLine.h"
#include "Updater.h"
#include "r3dInput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <new>

using ::testing::HasSubstr;

namespace {

class OutOfMemoryUpdater : public CUpdater {
 protected:
  // What a list or a block too large for this machine raises wherever it
  // is allocated.
  void MainSequence() override { throw std::bad_alloc(); }
};

}  // namespace

TEST(UpdaterConsole, AnUnexpectedExceptionEndsTheRunWithTheFailureText) {
  r3dResetStop();
  mt::LogCapture log;
  // "Press enter to exit" reads at once.
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  OutOfMemoryUpdater u;
  Main_CmdLine(u);
  EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
  EXPECT_THAT(log.Messages(), HasSubstr("Exception! std::bad_alloc\n"));
  EXPECT_THAT(log.Messages(), HasSubstr("Update error\n'something wrong happened'"));
  r3dResetStop();
  gQuitRequested = false;
}
