// Which certificate authorities the client trusts: the system store and the
// build's extra CA, both at once. The system store is replaced, for this
// test process only, by a folder holding one CA of the test's own (a bind
// mount over /etc/ssl/certs in a private mount namespace).
#include "HttpDownload.h"
#include "NginxServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

TEST(CaStoreTest, SystemStoreAndExtraCaAreBothTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  // Before any thread starts: a mount namespace cannot be left by one thread.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);

  mt::TempDir dir;
  mt::MakeTestCa(dir / "public");  // stands for a public CA of the system store
  mt::ProcResult r = mt::Run({"/bin/sh", "-c",
                              "mkdir -p \"$0/store\" && cp \"$0/public/ca.crt\" \"$0/store/\" && "
                              "openssl rehash \"$0/store\"",
                              dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(mount((dir / "store").c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr), 0);

  mt::NginxOptions publicCert;
  publicCert.certFile = dir / "public/server.crt";
  publicCert.keyFile = dir / "public/server.key";
  mt::NginxServer byPublicCa(publicCert);
  mt::NginxServer byExtraCa;
  byPublicCa.Put("f", "public");
  byExtraCa.Put("f", "extra");

  CkByteData out;
  HttpDownload dl;
  ASSERT_TRUE(dl.Get(0, byPublicCa.HttpsUrl("/f").c_str(), out, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "public");
  ASSERT_TRUE(dl.Get(0, byExtraCa.HttpsUrl("/f").c_str(), out, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "extra");

  // And a CA in neither place is not.
  mt::MakeTestCa(dir / "unknown");
  mt::NginxOptions unknownCert;
  unknownCert.certFile = dir / "unknown/server.crt";
  unknownCert.keyFile = dir / "unknown/server.key";
  mt::NginxServer byUnknownCa(unknownCert);
  byUnknownCa.Put("f", "x");
  EXPECT_FALSE(dl.Get(0, byUnknownCa.HttpsUrl("/f").c_str(), out, 0));
}

}  // namespace
