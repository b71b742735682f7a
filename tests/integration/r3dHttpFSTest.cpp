// The remote archive against a real nginx serving archives written by the
// engine itself: the list request, every block fetched and compared, damaged
// blocks refused with their reason, and three threads fetching at once.
#include "ArchiveStore.h"
#include "BuildSettings.h"
#include "ByteData.h"
#include "FaultServer.h"
#include "HttpDownload.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "TestSupport.h"
#include "r3dFileSystem.h"
#include "r3dHttpFS.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Content that compresses well.
std::string Text(size_t size, uint32_t seed) {
  std::string s;
  while (s.size() < size)
    s += "line " + std::to_string(seed) + " of the game data, " + std::to_string(s.size()) + "\n";
  s.resize(size);
  return s;
}

struct PublishedFile {
  std::string name;
  std::string content;
  int method;
  std::string stored;  // filled by Publish: the block's stored bytes
};

// Writes an archive "<base>_00.bin", "<base>_01.bin", ... with the engine's
// own archive code, as a publisher would. `tweak` may change an entry after
// its block is written and before the list is saved.
void Publish(const std::string& base, std::vector<PublishedFile>& files, uint32_t version,
             const std::function<void(r3dFileEntry&)>& tweak = {}) {
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  r3dFileSystem fs;
  ASSERT_FALSE(fs.OpenArchive(base.c_str()));  // a new archive: names its files
  fs.buildVersion_ = version;
  for (PublishedFile& f : files) {
    ASSERT_TRUE(mt::StoreFile(fs, f.name, f.content, f.method == FS_METHOD_ZLIB, &f.stored)) << f.name;
  }
  if (tweak)
    for (int i = 0; i < fs.GetNumFiles(); ++i) tweak(*fs.GetFileEntry(i));
  fs.CloseVolumes();
  ASSERT_TRUE(fs.SaveFileList());
}

// Overwrites bytes of a published file in place.
void Patch(const std::string& path, uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << path;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

constexpr uint32_t kVersion = 0x6A0F1328;  // 2016 Oct 15 19:40
const char* const kBasePath = "/vq/data/b1/VQ";

std::vector<PublishedFile> SmallBuild() {
  return {
      {"Data\\readme.txt", Text(5000, 1), FS_METHOD_ZLIB, ""},
      {"Data\\noise.bin", mt::Noise(70000, 2), FS_METHOD_STORED, ""},
      {"Data\\Sub\\levels.dat", Text(300000, 3), FS_METHOD_ZLIB, ""},
      {"empty.dat", "", FS_METHOD_STORED, ""},
      {"Morvane.exe", mt::Noise(120000, 4), FS_METHOD_STORED, ""},
  };
}

// Many files of mixed sizes and methods, for the fetch-everything and
// concurrency cases.
std::vector<PublishedFile> ManyFiles(int count) {
  std::vector<PublishedFile> files;
  for (int i = 0; i < count; ++i) {
    size_t size = static_cast<size_t>((i * 7919) % 40000);
    bool text = i % 3 != 0;
    files.push_back({"Data\\f" + std::to_string(i) + ".dat", text ? Text(size, i) : mt::Noise(size, i),
                     text ? FS_METHOD_ZLIB : FS_METHOD_STORED, ""});
  }
  return files;
}

class RemoteArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { r3dResetStop(); }
  std::string Base(bool https = true) const {
    return https ? nginx_.HttpsUrl(kBasePath) : nginx_.HttpUrl(kBasePath);
  }
  std::string Local(const std::string& suffix) const { return nginx_.Root() + kBasePath + suffix; }

  mt::NginxServer nginx_;
  mt::LogCapture log_;
};

struct Scheme {
  const char* name;
  bool https;
};
void PrintTo(const Scheme& s, std::ostream* os) { *os << s.name; }

class RemoteArchiveBothSchemes : public RemoteArchiveTest, public ::testing::WithParamInterface<Scheme> {};

INSTANTIATE_TEST_SUITE_P(Schemes, RemoteArchiveBothSchemes,
                         ::testing::Values(Scheme{"http", false}, Scheme{"https", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(RemoteArchiveBothSchemes, OpenAsksForTheListOnceWithoutRangeAndFetchesEveryBlock) {
  std::vector<PublishedFile> files = SmallBuild();
  Publish(Local(""), files, kVersion);
  const std::string base = Base(GetParam().https);

  r3dHttpFS remote;
  DownloadProgress progress;
  ASSERT_TRUE(remote.OpenFromWeb(base.c_str(), &progress));
  std::vector<mt::NginxRequest> requests = nginx_.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, std::string("GET ") + kBasePath + "_00.bin HTTP/1.1");
  EXPECT_EQ(requests[0].range, "-");
  EXPECT_EQ(progress.total.load(), 0u);
  EXPECT_EQ(progress.done.load(), 0u);
  EXPECT_THAT(log_.Messages(), HasSubstr("OpenFromWeb\n"));
  EXPECT_THAT(log_.Messages(), HasSubstr("OpenFromWeb - finished\n"));

  EXPECT_EQ(remote.GetBuildVersion(), kVersion);
  ASSERT_EQ(remote.GetNumFiles(), static_cast<int>(files.size()));
  EXPECT_EQ(remote.GetVolumeUrl(0), base + "_01.bin");
  EXPECT_EQ(remote.GetVolumeUrl(63), base + "_64.bin");
  // Look-ups normalise the name and ignore ASCII case, as for a local archive.
  EXPECT_EQ(remote.FindFile("data/sub/LEVELS.dat"), remote.GetFileEntry(2));
  EXPECT_EQ(remote.FindFile("Data\\missing.dat"), nullptr);

  for (int i = 0; i < remote.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = remote.GetFileEntry(i);
    ASSERT_EQ(fe->name, files[i].name);
    CkByteData data;
    HttpDownload http;
    ASSERT_TRUE(remote.FetchFileData(data, http, fe)) << fe->name << "\n" << log_.Messages();
    // The published stored form, without the marker, whatever the method.
    EXPECT_EQ(mt::Bytes(data), files[i].stored) << fe->name;
  }
  requests = nginx_.Requests(1 + files.size());
  ASSERT_EQ(requests.size(), 1 + files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const r3dFileEntry* fe = remote.GetFileEntry(static_cast<int>(i));
    EXPECT_EQ(requests[i + 1].range,
              "bytes=" + std::to_string(fe->offset) + "-" + std::to_string(fe->offset + fe->csize + 3));
    EXPECT_EQ(requests[i + 1].status, 206);
  }
}

// Each damage gives its reason in the log, a false result and an empty out
// buffer, so that nothing of the block can reach the local archive. (A
// listed size that no block can unpack to never gets this far: the list
// loader refuses the whole list.)
TEST_F(RemoteArchiveTest, DamagedBlocksAreRefusedWithTheirReason) {
  std::vector<PublishedFile> files = {
      {"ok.txt", Text(3000, 1), FS_METHOD_ZLIB, ""},
      {"crc-zlib.txt", Text(3000, 2), FS_METHOD_ZLIB, ""},
      {"crc-stored.bin", mt::Noise(3000, 3), FS_METHOD_STORED, ""},
      {"marker.txt", Text(3000, 4), FS_METHOD_ZLIB, ""},
      {"stream.txt", Text(3000, 5), FS_METHOD_ZLIB, ""},
      {"short.bin", mt::Noise(3000, 8), FS_METHOD_STORED, ""},  // last block of the volume
  };
  Publish(Local(""), files, kVersion, [](r3dFileEntry& fe) {
    const std::string name = fe.name;
    if (name == "crc-zlib.txt" || name == "crc-stored.bin") fe.crc32 ^= 1;
    if (name == "short.bin") fe.csize += 100;  // past the end of the volume file
  });

  r3dHttpFS remote;
  ASSERT_TRUE(remote.OpenFromWeb(Base().c_str(), nullptr));
  Patch(Local("_01.bin"), remote.FindFile("marker.txt")->offset, "arfx");
  const r3dFileEntry* stream = remote.FindFile("stream.txt");
  Patch(Local("_01.bin"), stream->offset + 4 + stream->csize / 2, std::string("\xFF\x00\xFF\x00", 4));

  struct Case {
    const char* name;
    std::string log;  // what the log must hold afterwards
  };
  const std::string volume1 = Base() + "_01.bin";
  for (const Case& c : std::vector<Case>{
           {"crc-zlib.txt", "bad crc"},
           {"crc-stored.bin", "bad crc"},
           {"marker.txt", "bad header"},
           {"stream.txt", "decompress failed"},
           {"short.bin", "failed to get " + volume1 + ", recv len mismatch "},
       }) {
    SCOPED_TRACE(c.name);
    const r3dFileEntry* fe = remote.FindFile(c.name);
    ASSERT_TRUE(fe);
    CkByteData data;
    data.append2("left over", 9);
    HttpDownload http;
    EXPECT_FALSE(remote.FetchFileData(data, http, fe));
    EXPECT_EQ(data.getSize(), 0u);
    const std::string expected = c.log.rfind("failed to get", 0) == 0
                                     ? c.log
                                     : "httpFS (0:" + std::to_string(fe->offset) + "), " + c.log;
    EXPECT_THAT(log_.Messages(), HasSubstr(expected));
  }

  // The intact neighbour is still fine.
  CkByteData data;
  HttpDownload http;
  EXPECT_TRUE(remote.FetchFileData(data, http, remote.FindFile("ok.txt")));
  EXPECT_EQ(mt::Bytes(data), files[0].stored);
}

// Entries the server cannot answer for make no request at all.
TEST_F(RemoteArchiveTest, NoRequestForAVolumeWithoutUrlOrARangePast32Bits) {
  std::vector<PublishedFile> files = SmallBuild();
  Publish(Local(""), files, kVersion);
  r3dHttpFS remote;
  ASSERT_TRUE(remote.OpenFromWeb(Base().c_str(), nullptr));

  r3dFileEntry noVolume = *remote.GetFileEntry(0);
  noVolume.volume = 64;
  r3dFileEntry wraps = *remote.GetFileEntry(0);
  wraps.offset = 0xFFFFFF00u;
  wraps.csize = 0xFC;  // end 0xFFFFFF00 + 0xFC + 3 = 0xFFFFFFFF + 0: still fits
  r3dFileEntry wrapsByOne = wraps;
  wrapsByOne.csize = 0xFD;

  CkByteData data;
  {
    HttpDownload http;
    EXPECT_FALSE(remote.FetchFileData(data, http, &noVolume));
    EXPECT_FALSE(remote.FetchFileData(data, http, &wrapsByOne));
  }
  EXPECT_THAT(log_.Messages(),
              HasSubstr("httpFS (64:" + std::to_string(noVolume.offset) + "), no such volume"));
  EXPECT_THAT(log_.Messages(), HasSubstr("httpFS (0:-256), bad range"));
  {
    // The largest range that fits is asked for (and fails at the server).
    HttpDownload http;
    EXPECT_FALSE(remote.FetchFileData(data, http, &wraps));
  }
  std::vector<mt::NginxRequest> requests = nginx_.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=4294967040-4294967295");
}

struct ListCase {
  const char* name;
  std::string image;
  bool ok;
  std::string log;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class RemoteList : public RemoteArchiveTest, public ::testing::WithParamInterface<ListCase> {};

std::string ListHeader(uint32_t magic, uint32_t version, int32_t count) {
  std::string h(24, '\0');
  std::memcpy(&h[0], &magic, 4);
  std::memcpy(&h[4], &version, 4);
  std::memcpy(&h[8], &kVersion, 4);
  std::memcpy(&h[12], &count, 4);
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Images, RemoteList,
    ::testing::Values(
        ListCase{"EmptyListOpens", ListHeader(R3D_FS_LIST_MAGIC, 1, 0), true, "r3dFS: version:"},
        ListCase{"BlockMarkerInsteadOfList", ListHeader(R3D_FS_BLOCK_MAGIC, 1, 0), false, "is corrupt\n"},
        ListCase{"ErrorPage", "<html>404</html>", false, "is corrupt\n"},
        ListCase{"CutHeader", ListHeader(R3D_FS_LIST_MAGIC, 1, 0).substr(0, 23), false, "EOF#1\n"},
        ListCase{"TableMissing", ListHeader(R3D_FS_LIST_MAGIC, 1, 2), false, "EOF#2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(RemoteList, OpenLoadsOrRefusesTheImage) {
  const ListCase& c = GetParam();
  nginx_.Put(std::string(kBasePath).substr(1) + "_00.bin", c.image);
  r3dHttpFS remote;
  EXPECT_EQ(remote.OpenFromWeb(Base().c_str(), nullptr), c.ok);
  EXPECT_EQ(remote.GetNumFiles(), 0);
  EXPECT_FALSE(remote.IsValid());
  EXPECT_THAT(log_.Messages(), HasSubstr(c.log));
  EXPECT_EQ(log_.Messages().find("OpenFromWeb - finished") != std::string::npos, c.ok);
}

TEST_F(RemoteArchiveTest, MissingListFails) {
  r3dHttpFS remote;
  EXPECT_FALSE(remote.OpenFromWeb(Base().c_str(), nullptr));
  EXPECT_EQ(remote.GetNumFiles(), 0);
  EXPECT_THAT(log_.Messages(), HasSubstr("failed to get " + Base() + "_00.bin, http code 404\n"));
}

// The download workers share one remote archive; each brings its own
// downloader and buffer and makes a fresh downloader per file.
TEST_F(RemoteArchiveTest, ThreeThreadsFetchFromOneArchiveAtOnce) {
  std::vector<PublishedFile> files = ManyFiles(600);
  Publish(Local(""), files, kVersion);
  r3dHttpFS remote;
  ASSERT_TRUE(remote.OpenFromWeb(Base().c_str(), nullptr));
  ASSERT_EQ(remote.GetNumFiles(), static_cast<int>(files.size()));

  std::atomic<int> next{0}, good{0}, wrong{0};
  DownloadProgress progress[3];
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&, t] {
      for (int i; (i = next.fetch_add(1)) < remote.GetNumFiles();) {
        const r3dFileEntry* fe = remote.GetFileEntry(i);
        CkByteData data;
        HttpDownload http(&progress[t]);
        if (remote.FetchFileData(data, http, fe) && mt::Bytes(data) == files[i].stored)
          ++good;
        else
          ++wrong;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), static_cast<int>(files.size()));
  EXPECT_EQ(wrong.load(), 0) << log_.Messages();
}

// A list that never ends, or says it is longer than the limit, fails at the
// limit and loads nothing.
TEST_F(RemoteArchiveTest, EndlessOrOversizedListFailsAtTheLimit) {
  const std::string tooLong = "Content-Length: " + std::to_string(gMaxFileListSize + 1) + "\r\n";
  for (const std::string& headers : {std::string(), tooLong}) {
    SCOPED_TRACE(headers);
    mt::FaultServer server([&](const mt::FaultRequest&) { return mt::FaultReply::Endless(200, headers); });
    r3dHttpFS remote;
    const std::string base = server.Url(kBasePath);
    EXPECT_FALSE(remote.OpenFromWeb(base.c_str(), nullptr));
    EXPECT_EQ(remote.GetNumFiles(), 0);
    EXPECT_TRUE(server.WaitStreamsEnded(1));
    EXPECT_THAT(log_.Messages(), HasSubstr("failed to get " + base + "_00.bin, answer larger than " +
                                           std::to_string(gMaxFileListSize) + " bytes\n"));
  }
}

// A block whose answer goes on past the block (206 or 200, no length) fails
// the block with no more than the block's bytes taken.
TEST_F(RemoteArchiveTest, EndlessBlockAnswerFailsTheBlock) {
  std::vector<PublishedFile> files = SmallBuild();
  Publish(Local(""), files, kVersion);
  const std::string list = mt::ReadFile(Local("_00.bin"));
  for (int status : {206, 200}) {
    SCOPED_TRACE(status);
    mt::FaultServer server([&](const mt::FaultRequest& r) {
      if (r.target.ends_with("_00.bin")) return mt::FaultReply::Serve(r, list);
      return mt::FaultReply::Endless(status);
    });
    r3dHttpFS remote;
    ASSERT_TRUE(remote.OpenFromWeb(server.Url(kBasePath).c_str(), nullptr));
    const r3dFileEntry* fe = nullptr;
    for (int i = 0; i < remote.GetNumFiles() && !fe; ++i)
      if (remote.GetFileEntry(i)->csize > 0) fe = remote.GetFileEntry(i);
    ASSERT_TRUE(fe);
    HttpDownload http;
    CkByteData data;
    const char* why = nullptr;
    EXPECT_FALSE(remote.FetchFileData(data, http, fe, &why));
    EXPECT_STREQ(why, "download failed");
    EXPECT_EQ(data.getSize(), 0u);
    EXPECT_LE(http.LastBodySize(), uint64_t{fe->csize} + R3D_FS_BLOCK_HEADER_SIZE);
    EXPECT_TRUE(server.WaitStreamsEnded(1));
    EXPECT_THAT(log_.Messages(),
                HasSubstr(", recv len passes " +
                          std::to_string(uint32_t{fe->csize} + R3D_FS_BLOCK_HEADER_SIZE) + "\n"));
  }
}
