// Launcher signatures: the trailer check against the built-in key, and the
// morvane-sign tool that maintainers sign releases with.
#include "BuildSettings.h"
#include "LauncherSignature.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

std::string Sign(const std::string& data, const char* keyPath) {
  std::string trailer, error;
  EXPECT_TRUE(MakeLauncherSignature(data.data(), data.size(), mt::ReadFile(keyPath), &trailer, &error))
      << error;
  return data + trailer;
}

ELauncherSignature Verify(const std::string& file) {
  return VerifyLauncherSignature(file.data(), file.size(), gUpdatePublicKey);
}

constexpr char kHead[] = "\x7f"
                         "ELF launcher bytes\0\1\2";
const std::string kPayload = std::string(kHead, sizeof(kHead) - 1) + std::string(5000, 'x');

}  // namespace

TEST(LauncherSignature, BuiltInKeyAcceptsOnlyFilesItSignedWhole) {
  const std::string good = Sign(kPayload, MORVANE_DEV_SIGNING_KEY);
  ASSERT_EQ(good.size(), kPayload.size() + kLauncherSignatureTrailerSize);
  EXPECT_EQ(Verify(good), LSIG_OK);

  std::string tamperedPayload = good;
  tamperedPayload[100] ^= 0x01;
  std::string tamperedSignature = good;
  tamperedSignature[good.size() - 1] ^= 0x80;
  std::string extended = good;  // bytes slipped in before the trailer
  extended.insert(kPayload.size(), "!");

  struct Case {
    const char* name;
    std::string file;
    ELauncherSignature expected;
  } cases[] = {
      {"unsigned", kPayload, LSIG_NO_TRAILER},
      {"empty", "", LSIG_NO_TRAILER},
      {"tampered payload byte", tamperedPayload, LSIG_MISMATCH},
      {"tampered signature byte", tamperedSignature, LSIG_MISMATCH},
      {"bytes inserted before the trailer", extended, LSIG_MISMATCH},
      {"signed by another key", Sign(kPayload, MORVANE_OTHER_SIGNING_KEY), LSIG_MISMATCH},
      {"trailer cut short by one byte", good.substr(0, good.size() - 1), LSIG_NO_TRAILER},
      {"signature cut off, magic left", good.substr(0, kPayload.size() + kLauncherSignatureMagicSize),
       LSIG_NO_TRAILER},
      {"only a trailer, nothing signed", good.substr(kPayload.size()), LSIG_MISMATCH},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(c.file), c.expected) << c.name;
}

TEST(LauncherSignature, NoUsableKeyAcceptsNothing) {
  const std::string good = Sign(kPayload, MORVANE_DEV_SIGNING_KEY);
  const std::string otherPub =
      mt::ReadFile(std::string(MORVANE_OTHER_SIGNING_KEY)
                       .replace(std::string(MORVANE_OTHER_SIGNING_KEY).size() - 4, 4, ".pub"));
  const std::string privateAsPublic = mt::ReadFile(MORVANE_DEV_SIGNING_KEY);
  EXPECT_EQ(VerifyLauncherSignature(good.data(), good.size(), ""), LSIG_BAD_KEY);
  EXPECT_EQ(VerifyLauncherSignature(good.data(), good.size(), nullptr), LSIG_BAD_KEY);
  EXPECT_EQ(VerifyLauncherSignature(good.data(), good.size(), "-----BEGIN PUBLIC KEY-----\nAAAA\n"),
            LSIG_BAD_KEY);
  EXPECT_EQ(VerifyLauncherSignature(good.data(), good.size(), privateAsPublic.c_str()), LSIG_BAD_KEY);
  EXPECT_EQ(VerifyLauncherSignature(good.data(), good.size(), otherPub.c_str()), LSIG_MISMATCH);

  std::string trailer, error;
  EXPECT_FALSE(MakeLauncherSignature(kPayload.data(), kPayload.size(), otherPub, &trailer, &error));
  EXPECT_THAT(error, HasSubstr("Ed25519 private key"));
}

TEST(LauncherSignature, DevelopmentLauncherIsSignedAfterLinking) {
  if (std::string(MORVANE_NEXT_LAUNCHER_PATH).empty()) GTEST_SKIP() << "release build: signed by hand";
  EXPECT_EQ(Verify(mt::ReadFile(mt::LauncherPath())), LSIG_OK);
  EXPECT_EQ(Verify(mt::ReadFile(MORVANE_NEXT_LAUNCHER_PATH)), LSIG_OK);
}

TEST(SignTool, SignsOnceRefusesASignedFileAndResignsCleanly) {
  mt::TempDir dir;
  const std::string file = dir / "launcher";
  mt::WriteFile(file, kPayload);
  ASSERT_EQ(chmod(file.c_str(), 0751), 0);

  mt::ProcResult r = mt::Run({MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_OTHER_SIGNING_KEY, file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Verify(mt::ReadFile(file)), LSIG_MISMATCH);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  r = mt::Run({MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("is already signed; use --resign"));
  EXPECT_EQ(Verify(mt::ReadFile(file)), LSIG_MISMATCH);

  r = mt::Run({MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, "--resign", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string resigned = mt::ReadFile(file);
  EXPECT_EQ(resigned.size(), kPayload.size() + kLauncherSignatureTrailerSize);
  EXPECT_EQ(resigned.substr(0, kPayload.size()), kPayload);
  EXPECT_EQ(Verify(resigned), LSIG_OK);
}

TEST(SignTool, ErrorsLeaveTheFileAsItWas) {
  mt::TempDir dir;
  const std::string file = dir / "launcher";
  mt::WriteFile(file, kPayload);
  const std::string notAKey = dir / "key.pem";
  mt::WriteFile(notAKey, "not a key\n");

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{MORVANE_SIGN_TOOL_PATH, file},
       2,
       "--key is required\nusage: morvane-sign --key KEY.pem [--resign] FILE"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, file, file}, 2, "exactly one file"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY}, 2, "exactly one file"},
      {{MORVANE_SIGN_TOOL_PATH, file, "--key"}, 2, "option '--key' needs a value"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, "--key", notAKey, file}, 2, "given twice"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, "--force", file},
       2,
       "unknown option '--force'"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", dir / "missing.pem", file}, 1, "cannot read key"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", dir.path(), file}, 1, "cannot read key"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", notAKey, file}, 1, "not an Ed25519 private key"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, dir / "missing"}, 1, "cannot read"},
      {{MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, dir.path()}, 1, "not a regular file"},
  };
  for (const Case& c : cases) {
    mt::ProcResult r = mt::Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  EXPECT_EQ(mt::ReadFile(file), kPayload);
}

// The signed file is written beside the original under a fixed name; a link
// planted there must not send the launcher's bytes into the file it names.
TEST(SignTool, WritesNothingThroughALinkBesideTheFile) {
  mt::TempDir dir;
  const std::string file = dir / "launcher";
  const std::string victim = dir / "victim";
  mt::WriteFile(file, kPayload);
  mt::WriteFile(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (file + ".tmp").c_str()), 0);

  mt::ProcResult r = mt::Run({MORVANE_SIGN_TOOL_PATH, "--key", MORVANE_DEV_SIGNING_KEY, file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(mt::ReadFile(victim), "keep me");
  EXPECT_EQ(Verify(mt::ReadFile(file)), LSIG_OK);

  r = mt::Run({MORVANE_SIGN_TOOL_PATH, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("usage: morvane-sign --key KEY.pem [--resign] FILE"));
}
