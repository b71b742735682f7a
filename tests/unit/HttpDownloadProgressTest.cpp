// HttpDownload's notifications turned into the progress record.
#include "HttpDownload.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpDownloadProgressTest, NotificationsDriveTheRecord) {
  DownloadProgress p;
  p.Set(5, 6);
  HttpDownload dl(&p);
  EXPECT_EQ(p.total.load(), 0u);
  EXPECT_EQ(p.done.load(), 0u);

  dl.ProgressInfo("ResponseContentLength", "150");
  EXPECT_EQ(p.total.load(), 150u);
  bool abort = false;
  dl.PercentDone(50, &abort);
  EXPECT_EQ(p.done.load(), 50u);  // (150 / 100) * 50: the division comes first
  EXPECT_FALSE(abort);

  dl.ProgressInfo("responsecontentlength", "999");  // the name is case-sensitive
  dl.ProgressInfo("ContentLength", "999");
  EXPECT_EQ(p.total.load(), 150u);
  EXPECT_EQ(p.done.load(), 50u);

  dl.ProgressInfo("ResponseContentLength", "123456789012");  // past 32 bits
  EXPECT_EQ(p.total.load(), 4294967295u);
  EXPECT_EQ(p.done.load(), 0u);
  dl.PercentDone(100, &abort);
  EXPECT_EQ(p.done.load(), 4294967200u);

  dl.HttpEndReceive(false);
  EXPECT_EQ(p.total.load(), 0u);
  EXPECT_EQ(p.done.load(), 0u);
}

}  // namespace
