// vqtool reading a build published on a real nginx: the operator's check
// that a server serves a build as the launcher needs it.
#include "NginxServer.h"
#include "TestSupport.h"
#include "r3dFileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A build of text that compresses, bytes that do not and an empty file,
// packed by vqpack into the served folder under vq/data/b1/.
std::map<std::string, std::string> PublishBuild(const mt::NginxServer& nginx, const mt::TempDir& dir,
                                                std::vector<std::string> extra = {}) {
  std::string text, noise(40000, '\0');
  for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i % 41) + " of the level\n";
  uint32_t x = 7;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  std::map<std::string, std::string> files = {
      {"Morvane.exe", noise.substr(0, 9000)},
      {"Data/Text/readme.txt", text},
      {"Data/Sound/noise.bin", noise},
      {"Data/empty.dat", ""},
  };
  mt::WriteTree(dir / "src", files);
  std::vector<std::string> args = {
      "build",        "--src",           dir / "src", "--out", nginx.Root() + "/vq/data/b1",
      "--build-time", "2026-12-22 10:30"};
  args.insert(args.end(), extra.begin(), extra.end());
  mt::ProcResult p = mt::RunTool("vqpack", args);
  EXPECT_EQ(p.exitCode, 0) << p.err;
  return files;
}

// The access log lines of block requests (those with a Range).
size_t RangeRequests(const mt::NginxServer& nginx, size_t atLeast) {
  auto requests = nginx.Requests(atLeast);
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                           [](const mt::NginxRequest& r) { return r.range != "-"; }));
}

}  // namespace

TEST(VqToolUrl, ListsVerifiesReadsAndExtractsAPublishedBuild) {
  mt::NginxServer nginx;
  mt::TempDir dir;
  auto files = PublishBuild(nginx, dir);
  const std::string folderUrl = nginx.HttpsUrl("/vq/data/b1/");

  // The listing is the same as of the local archive.
  mt::ProcResult local = mt::RunTool("vqtool", {"ls", nginx.Root() + "/vq/data/b1"});
  mt::ProcResult ls = mt::RunTool("vqtool", {"ls", folderUrl});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  EXPECT_EQ(ls.out, local.out);
  EXPECT_THAT(ls.out, HasSubstr(" Data\\Sound\\noise.bin\n"));

  mt::ProcResult info = mt::RunTool("vqtool", {"info", folderUrl});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("build:     December 22, 2026 10:30"));
  EXPECT_THAT(info.out, HasSubstr("files:     4"));
  mt::ProcResult frag = mt::RunTool("vqtool", {"frag", folderUrl});
  ASSERT_EQ(frag.exitCode, 0) << frag.err;
  EXPECT_THAT(frag.out, HasSubstr("fragmentation 0.00%"));

  // ls, info and frag each read the list once.
  const size_t before = nginx.Requests(3).size();
  ASSERT_EQ(before, 3u);
  mt::ProcResult v = mt::RunTool("vqtool", {"verify", nginx.HttpUrl("/vq/data/b1/VQ_00.bin")});
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("OK, 4 file(s) read back and checked"));
  // One list download, then one range request per block.
  EXPECT_EQ(nginx.Requests(before + 1 + files.size()).size(), before + 1 + files.size());
  EXPECT_EQ(RangeRequests(nginx, before + 1 + files.size()), files.size());

  mt::ProcResult cat =
      mt::RunTool("vqtool", {"cat", nginx.HttpsUrl("/vq/data/b1/VQ"), "data/text/README.txt"});
  ASSERT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_EQ(cat.out, files["Data/Text/readme.txt"]);

  mt::ProcResult x = mt::RunTool("vqtool", {"extract", folderUrl, "--to", dir / "x"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(mt::ReadTree(dir / "x"), files);
}

TEST(VqToolUrl, VerifyReportsWhatTheLauncherWouldRefuse) {
  mt::NginxServer nginx;
  mt::TempDir dir;
  PublishBuild(nginx, dir);
  const std::string base = nginx.Root() + "/vq/data/b1/VQ";
  r3dFileSystem archive;
  ASSERT_TRUE(archive.OpenArchive(base.c_str()));
  const r3dFileEntry noise = *archive.FindFile("Data/Sound/noise.bin");
  const r3dFileEntry text = *archive.FindFile("Data/Text/readme.txt");
  std::string volume = mt::ReadFile(base + "_01.bin");
  volume[noise.offset + 4 + 500] ^= 0x01;  // a stored block: only the CRC-32 tells
  volume[text.offset] = 'X';               // a block marker
  mt::WriteFile(base + "_01.bin", volume);

  mt::ProcResult v = mt::RunTool("vqtool", {"verify", nginx.HttpsUrl("/vq/data/b1/")});
  EXPECT_EQ(v.exitCode, 1);
  EXPECT_THAT(v.err, HasSubstr("Data\\Sound\\noise.bin: bad crc (volume 0 offset " +
                               std::to_string(noise.offset) + ")"));
  EXPECT_THAT(v.err, HasSubstr("Data\\Text\\readme.txt: bad header (volume 0 offset " +
                               std::to_string(text.offset) + ")"));
  EXPECT_THAT(v.out, HasSubstr("DAMAGED, 2 problem(s) in 4 file(s)"));

  // The shallow check fetches only the markers.
  mt::ProcResult s = mt::RunTool("vqtool", {"verify", "--shallow", nginx.HttpsUrl("/vq/data/b1/")});
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_THAT(s.err, HasSubstr("Data\\Text\\readme.txt: bad block marker"));
  EXPECT_THAT(s.err, Not(HasSubstr("noise.bin")));
}

TEST(VqToolUrl, ServerThatIgnoresRangeOrIsMissingFails) {
  mt::NginxOptions options;
  options.serverConfig = "max_ranges 0;";  // every range answered with the whole file
  mt::NginxServer nginx(options);
  mt::TempDir dir;
  PublishBuild(nginx, dir);

  mt::ProcResult v = mt::RunTool("vqtool", {"verify", nginx.HttpUrl("/vq/data/b1/")});
  EXPECT_EQ(v.exitCode, 1);
  EXPECT_THAT(v.err, HasSubstr("Data\\Sound\\noise.bin: download failed (volume 0 offset"));
  EXPECT_THAT(v.out, HasSubstr("DAMAGED, 4 problem(s)"));

  mt::ProcResult missing = mt::RunTool("vqtool", {"ls", nginx.HttpUrl("/vq/data/nothing/")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err,
              HasSubstr("cannot load the file list " + nginx.HttpUrl("/vq/data/nothing/VQ") + "_00.bin"));
}

// The URL an operator gave vqpack as --base-url (the folder, no closing
// "/") names the same archive for vqtool as the base URL vq.xml holds.
TEST(VqToolUrl, TheBaseUrlVqpackWasGivenIsTakenAsGiven) {
  mt::NginxServer nginx;
  mt::TempDir dir;
  const std::string given = nginx.HttpsUrl("/vq/data/b1");
  PublishBuild(nginx, dir, {"--base-url", given});
  const std::string xml = mt::ReadFile(nginx.Root() + "/vq/data/b1/vq.xml");
  ASSERT_THAT(xml, HasSubstr("base=\"" + given + "/VQ\""));

  for (const std::string& url : {given, given + "/VQ", given + "/"}) {
    mt::ProcResult v = mt::RunTool("vqtool", {"verify", url});
    EXPECT_EQ(v.exitCode, 0) << url << "\n" << v.err;
    EXPECT_THAT(v.out, HasSubstr("OK, 4 file(s) read back and checked")) << url;
  }
  // Neither form there: both are named.
  mt::ProcResult missing = mt::RunTool("vqtool", {"ls", nginx.HttpsUrl("/vq/data/b9")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("cannot load the file list " + nginx.HttpsUrl("/vq/data/b9_00.bin") +
                                     " nor " + nginx.HttpsUrl("/vq/data/b9/VQ_00.bin")));
}
