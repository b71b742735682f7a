// The generate mode publishes only launchers that every launcher in the field
// would accept: signed for the built-in update key. Refusing one is an error
// the maintainer mends, not a fault of the program: exit code 1, no crash
// report.
#include "BuildSettings.h"
#include "LauncherSignature.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;

TEST(GenerateSignature, UnsignedOrMisSignedLauncherIsNotPublished) {
  const std::string signedExe = mt::ReadFile(mt::LauncherPath());
  size_t payload = 0;
  // On success payload holds the length of the program without its signature trailer, which is
  // where the next step cuts.
  ASSERT_TRUE(HasLauncherSignature(signedExe.data(), signedExe.size(), &payload))
      << "the development launcher is signed after linking";
  const std::string unsignedExe = signedExe.substr(0, payload);
  std::string otherTrailer, error;
  // A well-formed signature over the very same bytes, made with a different key. Only the key is
  // wrong, so this case reaches the mismatch reason and not the missing-signature one.
  ASSERT_TRUE(MakeLauncherSignature(unsignedExe.data(), unsignedExe.size(),
                                    mt::ReadFile(MORVANE_OTHER_SIGNING_KEY), &otherTrailer, &error));

  struct Case {
    const char* name;
    std::string exe;
    const char* reason;
  } cases[] = {
      {"unsigned", unsignedExe, "cannot be published: no signature for this launcher's update key."},
      {"other key", unsignedExe + otherTrailer,
       "cannot be published: signature does not match for this launcher's update key."},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no file left by one run can affect the checks of the
    // next.
    mt::TempDir dir;
    const std::string exe = dir / "morvane-launcher";
    mt::WriteFile(exe, c.exe);
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    mt::ProcOptions options;
    options.cwd = dir.path();
    const std::string data = dir / "data";
    // Sends the user data folder into the temporary one, so the MiniDump.dmp check below looks
    // where this run would write it.
    options.env = {{"XDG_DATA_HOME", data}};
    // The mode publishes the executable it runs as, so the altered launcher itself is started.
    // Bytes missing or added after the program's end do not keep it from running.
    mt::ProcResult r = mt::Run({exe, "-generate"}, options);
    EXPECT_EQ(r.exitCode, 1) << c.name << r.err;
    EXPECT_THAT(r.err, HasSubstr("Error!: " + exe + " " + c.reason)) << c.name;
    EXPECT_THAT(r.err, HasSubstr("Sign it with morvane-sign")) << c.name;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Crash"))) << c.name;
    EXPECT_FALSE(mt::FileExists(data + "/" + gUserFolder + "/MiniDump.dmp")) << c.name;
    EXPECT_THAT(mt::ReadFile(dir / "r3dlog.txt"), Not(HasSubstr("minidump"))) << c.name;
    // Neither half of a publication may appear: no descriptor, and below, no versioned copy.
    EXPECT_FALSE(mt::FileExists(dir / "vqupd.xml")) << c.name;
    EXPECT_FALSE(mt::FileExists(dir / (std::string("morvane-launcher_") + gLauncherVersion + ".exe")))
        << c.name;
  }
}
