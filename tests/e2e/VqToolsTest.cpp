// vqpack and vqtool as a maintainer runs them: real folders packed into real
// archives, read back by the tools and by the engine's archive code.
#include "ArchiveStore.h"
#include "TestSupport.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <memory>
#include <map>
#include <random>

#include <zlib.h>

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// A small game build: text that compresses, random bytes that do not, an
// empty file, nested folders and the game executable.
std::map<std::string, std::string> MakeBuild(const std::string& root, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string random(50000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the data\n";
  std::map<std::string, std::string> files = {
      {"Morvane.exe", "MZ game executable " + std::to_string(seed)},
      {"Data/Text/readme.txt", text},
      {"Data/Sound/noise.bin", random},
      {"Data/empty.dat", ""},
      {"Data/Maps/a/b/c/deep.map", text.substr(0, 777)},
      {"bin/Helper.DLL", random.substr(0, 3000)},
  };
  mt::WriteTree(root, files);
  return files;
}

std::string Backslashed(std::string s) {
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

mt::ProcResult Pack(const std::string& src, const std::string& out, const char* when,
                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"build", "--src", src, "--out", out, "--build-time", when};
  args.insert(args.end(), extra.begin(), extra.end());
  return mt::RunTool("vqpack", args);
}

}  // namespace

TEST(VqTools, PublishedBuildListsVerifiesAndExtractsByteForByte) {
  mt::TempDir dir;
  auto files = MakeBuild(dir / "src");
  mt::ProcResult p = Pack(dir / "src", dir / "out", "2026-12-22 10:30",
                          {"--base-url", "https://cdn.test/vq/data/b1", "--extract", "bin/*.dll"});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_FALSE(mt::FileExists(dir / "r3dlog.txt"));

  // vq.xml names this build and the archive's base URL.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((dir / "out/vq.xml").c_str()));
  pugi::xml_node d = doc.child("p").child("d");
  EXPECT_EQ(d.attribute("ver").as_uint(), (12u << 24) | (22u << 16) | (10u << 8) | 30u);
  EXPECT_STREQ(d.attribute("base").value(), "https://cdn.test/vq/data/b1/VQ");
  EXPECT_TRUE(d.attribute("inc").empty());

  // The engine reads back every file with its flags and method.
  r3dFileSystem archive;
  ASSERT_TRUE(archive.OpenArchive((dir / "out/VQ").c_str()));
  ASSERT_EQ(archive.GetNumFiles(), static_cast<int>(files.size()));
  ASSERT_TRUE(archive.OpenVolumes(true, true));
  for (const auto& [rel, data] : files) {
    r3dFileEntry* fe = archive.FindFile(rel.c_str());
    ASSERT_TRUE(fe) << rel;
    EXPECT_STREQ(fe->name, Backslashed(rel).c_str());
    bool extracted = rel == "Morvane.exe" || rel == "bin/Helper.DLL";
    EXPECT_EQ((fe->flags & FE_EXTRACTED) != 0, extracted) << rel;
    bool compressible = rel == "Data/Text/readme.txt" || rel == "Data/Maps/a/b/c/deep.map";
    EXPECT_EQ(fe->method, compressible ? FS_METHOD_ZLIB : FS_METHOD_STORED) << rel;
    uint8_t* got = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(archive.GetFileData(fe, &got, &size)) << rel;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), size), data) << rel;
    delete[] got;
  }
  archive.CloseVolumes();

  mt::ProcResult ls = mt::RunTool("vqtool", {"ls", dir / "out"});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  for (const auto& [rel, data] : files) EXPECT_THAT(ls.out, HasSubstr(" " + Backslashed(rel) + "\n"));
  EXPECT_THAT(ls.out, HasSubstr("     50000      50000 stored fb991262 00000000 0:"));
  EXPECT_THAT(ls.out, HasSubstr("        20         20 stored b240cf50 00000001 0:"));
  // One header line and one line per file.
  EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), static_cast<long>(files.size() + 1));

  mt::ProcResult v = mt::RunTool("vqtool", {"verify", dir / "out/VQ_00.bin"});
  EXPECT_EQ(v.exitCode, 0) << v.err;
  EXPECT_THAT(v.out, HasSubstr("OK, 6 file(s)"));

  mt::ProcResult x = mt::RunTool("vqtool", {"extract", dir / "out", "--to", dir / "x"});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(mt::ReadTree(dir / "x"), files);

  mt::ProcResult cat = mt::RunTool("vqtool", {"cat", dir / "out/VQ", "data\\TEXT/readme.txt"});
  ASSERT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_EQ(cat.out, files["Data/Text/readme.txt"]);
  mt::ProcResult missing = mt::RunTool("vqtool", {"cat", dir / "out", "../Morvane.exe"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("no file ../Morvane.exe"));
}

TEST(VqTools, VerifyFindsEveryKindOfDamage) {
  mt::TempDir dir;
  MakeBuild(dir / "src");
  ASSERT_EQ(Pack(dir / "src", dir / "good", "2026-12-22 10:30", {"--volume-size", "52K"}).exitCode, 0);

  r3dFileSystem archive;
  ASSERT_TRUE(archive.OpenArchive((dir / "good/VQ").c_str()));
  const r3dFileEntry* text = archive.FindFile("Data/Text/readme.txt");
  const r3dFileEntry* noise = archive.FindFile("Data/Sound/noise.bin");
  ASSERT_TRUE(text && noise);

  // The volume file of `fe` in the archive copy `d`.
  auto volumeOf = [](const std::string& d, const r3dFileEntry* fe) {
    return d + "/VQ_0" + std::to_string(fe->volume + 1) + ".bin";
  };
  // Changes the byte `at` bytes into the block of `fe` (the marker first).
  auto changeByte = [&](const std::string& d, const r3dFileEntry* fe, size_t at,
                        const std::function<char(char)>& change) {
    std::string volume = volumeOf(d, fe);
    std::string bytes = mt::ReadFile(volume);
    bytes[fe->offset + at] = change(bytes[fe->offset + at]);
    mt::WriteFile(volume, bytes);
  };
  struct Damage {
    const char* what;
    std::function<void(const std::string&)> apply;
    const char* reported;
    bool shallowSees;
  } damages[] = {
      {"a byte inside a compressed block",
       [&](const std::string& d) {
         changeByte(d, text, 4 + text->csize / 2, [](char c) { return static_cast<char>(c ^ 0x40); });
       },
       "Data\\Text\\readme.txt: damaged block", false},
      {"a byte inside a stored block (only the CRC tells)",
       [&](const std::string& d) {
         changeByte(d, noise, 4 + 100, [](char c) { return static_cast<char>(c ^ 0x01); });
       },
       "Data\\Sound\\noise.bin: damaged block", false},
      {"a block marker",
       [&](const std::string& d) { changeByte(d, text, 0, [](char) { return 'X'; }); },
       "Data\\Text\\readme.txt: damaged block", true},
      {"a missing volume file",
       [&](const std::string& d) { fs::remove(volumeOf(d, noise)); },
       "is missing", true},
      {"a volume cut short",
       [&](const std::string& d) { fs::resize_file(volumeOf(d, noise), noise->offset + 10); },
       "past the end of", true},
  };
  int n = 0;
  for (const Damage& damage : damages) {
    std::string copy = dir / ("bad" + std::to_string(n++));
    fs::copy(dir / "good", copy);
    damage.apply(copy);
    mt::ProcResult v = mt::RunTool("vqtool", {"verify", copy});
    EXPECT_EQ(v.exitCode, 1) << damage.what;
    EXPECT_THAT(v.err, HasSubstr(damage.reported)) << damage.what;
    EXPECT_THAT(v.out, HasSubstr("DAMAGED")) << damage.what;
    mt::ProcResult s = mt::RunTool("vqtool", {"verify", "--shallow", copy});
    EXPECT_EQ(s.exitCode, damage.shallowSees ? 1 : 0) << damage.what << s.err;
    // Verification never repairs: the damaged archive is left as it was.
    EXPECT_TRUE(mt::FileExists(copy + "/VQ_00.bin")) << damage.what;
  }
  EXPECT_EQ(mt::RunTool("vqtool", {"verify", dir / "good"}).exitCode, 0);
}

TEST(VqTools, IncrementHoldsExactlyTheChangedAndAddedFiles) {
  mt::TempDir dir;
  MakeBuild(dir / "src");
  ASSERT_EQ(Pack(dir / "src", dir / "b1", "2026-12-22 10:30").exitCode, 0);

  mt::WriteFile(dir / "src/Data/Text/readme.txt", "changed text");     // changed size
  std::string noise = mt::ReadFile(dir / "src/Data/Sound/noise.bin");
  noise[10] ^= 1;                                                       // same size, new CRC
  mt::WriteFile(dir / "src/Data/Sound/noise.bin", noise);
  mt::WriteFile(dir / "src/Data/new.txt", "new file");                  // added
  fs::remove(dir / "src/bin/Helper.DLL");                               // gone
  mt::ProcResult p = Pack(dir / "src", dir / "b2", "2026-12-23 08:00",
                          {"--prev", dir / "b1", "--inc-out", dir / "i2", "--base-url",
                           "https://cdn.test/b2", "--inc-url", "https://cdn.test/i2/"});
  ASSERT_EQ(p.exitCode, 0) << p.err;

  r3dFileSystem inc;
  ASSERT_TRUE(inc.OpenArchive((dir / "i2/VQ").c_str()));
  std::vector<std::string> names;
  for (int i = 0; i < inc.GetNumFiles(); ++i) names.push_back(inc.GetFileEntry(i)->name);
  EXPECT_EQ(names, (std::vector<std::string>{"Data\\Sound\\noise.bin", "Data\\Text\\readme.txt",
                                             "Data\\new.txt"}));
  r3dFileSystem full;
  ASSERT_TRUE(full.OpenArchive((dir / "b2/VQ").c_str()));
  EXPECT_EQ(full.GetNumFiles(), 6);
  EXPECT_EQ(inc.buildVersion_, full.buildVersion_);
  // The increment's entries describe the same contents as the full build's.
  for (int i = 0; i < inc.GetNumFiles(); ++i) {
    const r3dFileEntry* a = inc.GetFileEntry(i);
    const r3dFileEntry* b = full.FindFile(a->name);
    ASSERT_TRUE(b);
    // (copied out: the packed fields cannot bind to references)
    uint32_t crcA = a->crc32, crcB = b->crc32, sizeA = a->size, sizeB = b->size;
    EXPECT_EQ(crcA, crcB);
    EXPECT_EQ(sizeA, sizeB);
  }
  EXPECT_EQ(mt::RunTool("vqtool", {"verify", dir / "i2"}).exitCode, 0);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((dir / "b2/vq.xml").c_str()));
  EXPECT_STREQ(doc.child("p").child("d").attribute("inc").value(), "https://cdn.test/i2/VQ");
  EXPECT_STREQ(doc.child("p").child("d").attribute("base").value(), "https://cdn.test/b2/VQ");

  // Nothing changed since b2: no increment at all (an empty one would read
  // as a failed download), and none named in vq.xml; an older one is gone.
  p = Pack(dir / "src", dir / "b3", "2026-12-24 08:00",
           {"--prev", dir / "b2", "--inc-out", dir / "i2", "--base-url", "https://cdn.test/b3",
            "--inc-url", "https://cdn.test/i2"});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("no incremental archive"));
  EXPECT_FALSE(mt::FileExists(dir / "i2/VQ_00.bin"));
  EXPECT_THAT(mt::ReadFile(dir / "b3/vq.xml"), Not(HasSubstr("inc=")));

  // The launcher only compares build versions: the same one again is refused.
  p = Pack(dir / "src", dir / "b4", "2026-12-24 08:00", {"--prev", dir / "b3", "--inc-out", dir / "i4"});
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_THAT(p.err, HasSubstr("same build version"));
}

TEST(VqTools, SameInputGivesTheSameBytesAndVolumesSplitAtTheLimit) {
  mt::TempDir dir;
  MakeBuild(dir / "src");
  for (int i = 0; i < 20; ++i) MakeBuild(dir / ("src/copy" + std::to_string(i)), 100 + i);
  const uint64_t limit = 64 * 1024;
  ASSERT_EQ(Pack(dir / "src", dir / "a", "2026-12-22 10:30", {"--volume-size", "64K", "--jobs", "1"})
                .exitCode, 0);
  ASSERT_EQ(Pack(dir / "src", dir / "b", "2026-12-22 10:30", {"--volume-size", "64K", "--jobs", "4"})
                .exitCode, 0);
  auto a = mt::ReadTree(dir / "a");
  EXPECT_EQ(a, mt::ReadTree(dir / "b"));
  EXPECT_GT(a.size(), 10u);  // list + many volumes

  r3dFileSystem archive;
  ASSERT_TRUE(archive.OpenArchive((dir / "a/VQ").c_str()));
  for (int i = 0; i < archive.GetNumFiles(); ++i) {
    const r3dFileEntry* fe = archive.GetFileEntry(i);
    EXPECT_LT(uint64_t{fe->offset} + fe->csize + 4, limit) << fe->name;
  }
  for (const auto& [name, bytes] : a) EXPECT_LT(bytes.size(), limit) << name;

  // A second run into the same folder replaces the archive exactly, leaving
  // no volume of the bigger build behind.
  fs::remove_all(dir / "src/copy5");
  ASSERT_EQ(Pack(dir / "src", dir / "a", "2026-12-22 10:30", {"--volume-size", "64K"}).exitCode, 0);
  ASSERT_EQ(Pack(dir / "src", dir / "c", "2026-12-22 10:30", {"--volume-size", "64K"}).exitCode, 0);
  EXPECT_EQ(mt::ReadTree(dir / "a"), mt::ReadTree(dir / "c"));
  EXPECT_EQ(mt::RunTool("vqtool", {"frag", dir / "a"}).out.find("fragmentation 0.00%") != std::string::npos,
            true);
}

// Big files whose names sort after a long run of small ones are compressed
// ahead of their turn; the archive is still the one a single worker makes.
TEST(VqTools, BigFilesNamedLastAreTheSameBytesWhateverTheJobs) {
  mt::TempDir dir;
  fs::create_directories(dir / "src/a");
  fs::create_directories(dir / "src/z");
  for (int i = 0; i < 300; ++i)
    mt::WriteFile(dir / ("src/a/f" + std::to_string(i) + ".txt"), "small " + std::to_string(i));
  std::mt19937 gen(9);
  std::string noise((4u << 20) + 1, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  std::string text;
  while (text.size() < (5u << 20)) text += "big text line " + std::to_string(gen() % 5000) + "\n";
  mt::WriteFile(dir / "src/z/noise.bin", noise);
  mt::WriteFile(dir / "src/z/text.txt", text);
  for (const char* jobs : {"1", "3"})
    ASSERT_EQ(Pack(dir / "src", dir / ("out" + std::string(jobs)), "2026-12-22 10:30", {"--jobs", jobs})
                  .exitCode, 0) << jobs;
  EXPECT_EQ(mt::ReadTree(dir / "out1"), mt::ReadTree(dir / "out3"));
  mt::ProcResult v = mt::RunTool("vqtool", {"verify", dir / "out3/VQ_00.bin"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  r3dFileSystem archive;
  ASSERT_TRUE(archive.OpenArchive((dir / "out3/VQ").c_str()));
  EXPECT_EQ(archive.GetNumFiles(), 302);
  const r3dFileEntry* big = archive.FindFile("z\\text.txt");
  ASSERT_NE(big, nullptr);
  const uint32_t size = big->size, crc = big->crc32;  // the entry is packed
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(crc, r3dCRC32(text.data(), text.size()));
}

// A file of several parts is deflated part by part on every worker; the
// block is one zlib stream of the whole file, the same bytes for any --jobs,
// read by plain zlib and by the archive code.
TEST(VqTools, LargeFilesAreOneStreamMadeInPartsWhateverTheJobs) {
  mt::TempDir dir;
  std::mt19937 gen(3);
  std::string big;
  while (big.size() < (6u << 20) + 12345) {
    big += "mesh " + std::to_string(gen() % 3000) + " vertex " + std::to_string(gen() % 70) + "\n";
    if (gen() % 64 == 0)
      for (int i = 0; i < 200; ++i) big += static_cast<char>(gen());
  }
  const std::map<std::string, std::string> files = {
      {"Data/world.pak", big}, {"Data/small.txt", big.substr(0, 5000)}, {"Morvane.exe", "MZ"}};
  mt::WriteTree(dir / "src", files);
  for (const char* jobs : {"1", "4"})
    ASSERT_EQ(Pack(dir / "src", dir / ("out" + std::string(jobs)), "2026-12-22 10:30", {"--jobs", jobs})
                  .exitCode, 0) << jobs;
  EXPECT_EQ(mt::ReadTree(dir / "out1"), mt::ReadTree(dir / "out4"));

  r3dFileSystem archive;
  ASSERT_TRUE(archive.OpenArchive((dir / "out4/VQ").c_str()));
  const r3dFileEntry* fe = archive.FindFile("Data\\world.pak");
  ASSERT_NE(fe, nullptr);
  ASSERT_EQ(fe->method, FS_METHOD_ZLIB);
  const std::string volume = mt::ReadFile(dir / "out4/VQ_01.bin");
  ASSERT_LE(uint64_t{fe->offset} + R3D_FS_BLOCK_HEADER_SIZE + fe->csize, volume.size());
  const std::string stored = volume.substr(fe->offset + R3D_FS_BLOCK_HEADER_SIZE, fe->csize);

  // Made in parts, not by one deflate call over the whole file.
  uint8_t* z = nullptr;
  size_t n = 0;
  ASSERT_TRUE(r3dZCompressParallel(big.data(), big.size(), &z, &n));
  std::unique_ptr<uint8_t[]> parallel(z);
  EXPECT_TRUE(stored == std::string(reinterpret_cast<char*>(z), n));

  std::string back(big.size(), '\0');
  uLongf got = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &got,
                       reinterpret_cast<const Bytef*>(stored.data()), stored.size()), Z_OK);
  EXPECT_EQ(got, big.size());
  EXPECT_TRUE(back == big);

  ASSERT_TRUE(archive.OpenVolumes(true, false));
  archive.errorsAreFatal_ = false;
  for (const auto& [name, bytes] : files) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const bool read = archive.GetFileData(archive.FindFile(Backslashed(name).c_str()), &data, &size);
    std::unique_ptr<uint8_t[]> owned(data);
    ASSERT_TRUE(read) << name;
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(data), size) == bytes) << name;
  }
  archive.CloseVolumes();
}

TEST(VqTools, NamesTheArchiveCannotHoldAreRefusedWhenPacking) {
  struct Case {
    std::vector<std::string> files;
    const char* reason;
  } cases[] = {
      {{"Data/a.txt", "data/A.TXT"}, "differ only in case"},
      {{"back\\slash.txt"}, "back-slash inside a part"},
      {{"trailing "}, "ends in a blank"},
      {{"..dots/x"}, "folder step"},
      {{"C:/x.txt"}, "launcher would refuse"},
      // The launcher's own files in the install folder.
      {{"VQ_00.bin"}, "a file of its own"},
      {{"vq_07.BIN.tmp"}, "a file of its own"},
      {{"R3DLOG.txt"}, "a file of its own"},
      {{"morvane-launcher"}, "a file of its own"},
      {{"morvane-launcher.new.exe"}, "a file of its own"},
      {{"Data/Morvane.exe.vqpart"}, "a file of its own"},
      {{"steam_api.dll/inside.txt"}, "a file of its own"},
  };
  for (const Case& c : cases) {
    mt::TempDir dir;
    for (const std::string& f : c.files) {
      fs::create_directories(fs::path(dir / ("src/" + f)).parent_path());
      mt::WriteFile(dir / ("src/" + f), "x");
    }
    mt::ProcResult p = Pack(dir / "src", dir / "out", "2026-12-22 10:30");
    EXPECT_EQ(p.exitCode, 1) << c.files[0];
    EXPECT_THAT(p.err, HasSubstr(c.reason)) << c.files[0];
    EXPECT_FALSE(fs::exists(dir / "out")) << c.files[0];
  }
}

TEST(VqTools, ExtractRefusesUnsafeNamesOfAForeignArchive) {
  mt::TempDir dir;
  fs::create_directories(dir / "evil");
  {
    // An archive from elsewhere, written with the engine directly.
    r3dFileSystem fs;
    EXPECT_FALSE(fs.OpenArchive((dir / "evil/VQ").c_str()));
    for (const char* name : {"ok.txt", "\\abs.txt", "C:drive.txt", "d\\C:x.txt"}) {
      ASSERT_TRUE(mt::StoreFile(fs, name, "data", 4, false)) << name;
    }
    fs.buildVersion_ = 1;
    fs.CloseVolumes();
    ASSERT_TRUE(fs.SaveFileList());
  }
  mt::ProcResult x = mt::RunTool("vqtool", {"extract", dir / "evil", "--to", dir / "x/y"});
  EXPECT_EQ(x.exitCode, 1);
  EXPECT_THAT(x.err, HasSubstr("\\abs.txt: unsafe name"));
  EXPECT_THAT(x.err, HasSubstr("C:drive.txt: unsafe name"));
  EXPECT_THAT(x.out, HasSubstr("2 file(s) extracted"));
  // Only the safe file was written, and only inside the target folder.
  // A ':' beyond the first part is an ordinary character on this system.
  EXPECT_EQ(mt::ReadTree(dir / "x"),
            (std::map<std::string, std::string>{{"y/ok.txt", "data"}, {"y/d/C:x.txt", "data"}}));
  EXPECT_FALSE(mt::FileExists("/abs.txt"));
  mt::ProcResult v = mt::RunTool("vqtool", {"verify", dir / "evil"});
  EXPECT_EQ(v.exitCode, 1);
  EXPECT_THAT(v.err, HasSubstr("would not be installed"));
}

// Plain-HTTP game data would be refused by every launcher built with the
// https rule: vqpack says so before it writes anything, unless told.
TEST(VqTools, PlainHttpUrlsNeedAllowHttp) {
  mt::TempDir dir;
  MakeBuild(dir / "src");
  ASSERT_EQ(Pack(dir / "src", dir / "b1", "2026-12-22 10:30").exitCode, 0);
  mt::WriteFile(dir / "src/new.txt", "in the increment");
  struct Case {
    std::vector<std::string> urls;
    const char* option;
  };
  for (const Case& c : {Case{{"--base-url", "http://cdn.test/b2", "--inc-url", "https://cdn.test/i2"}, "--base-url"},
                        Case{{"--base-url", "https://cdn.test/b2", "--inc-url", "http://cdn.test/i2"}, "--inc-url"}}) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> extra = {"--prev", dir / "b1", "--inc-out", dir / "i2"};
    extra.insert(extra.end(), c.urls.begin(), c.urls.end());
    mt::ProcResult p = Pack(dir / "src", dir / "b2", "2026-12-23 10:30", extra);
    EXPECT_EQ(p.exitCode, 2);
    EXPECT_THAT(p.err, HasSubstr(std::string(c.option) + " is plain http://"));
    EXPECT_THAT(p.err, HasSubstr("--allow-http"));
    EXPECT_FALSE(mt::FileExists(dir / "b2"));
    EXPECT_FALSE(mt::FileExists(dir / "i2"));

    extra.push_back("--allow-http");
    p = Pack(dir / "src", dir / "b2", "2026-12-23 10:30", extra);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((dir / "b2/vq.xml").c_str()));
    EXPECT_STREQ(doc.child("p").child("d").attribute("base").value(), (c.urls[1] + "/VQ").c_str());
    EXPECT_STREQ(doc.child("p").child("d").attribute("inc").value(), (c.urls[3] + "/VQ").c_str());
    std::filesystem::remove_all((dir / "b2").c_str());
    std::filesystem::remove_all((dir / "i2").c_str());
  }
}

TEST(VqTools, CommandLineErrorsHelpAndExitStatuses) {
  mt::TempDir dir;
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    const char* text;  // in stdout for status 0, else in stderr
  } cases[] = {
      {"vqpack", {"--help"}, 0, "Usage: vqpack build"},
      {"vqpack", {"build", "-h"}, 0, "--inc-out DIR"},
      {"vqpack", {}, 2, "Usage: vqpack"},
      {"vqpack", {"pack"}, 2, "unknown command 'pack'"},
      {"vqpack", {"build", "--src", "s", "--out", "o"}, 2, "--build-time is required"},
      {"vqpack", {"build", "--src", "s", "--out", "o", "--build-time", "tomorrow"}, 2, "2026-12-22 10:30"},
      {"vqpack", {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--bogus"}, 2,
       "unknown option '--bogus'"},
      {"vqpack", {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--prev", "p"}, 2,
       "--prev and --inc-out go together"},
      {"vqpack", {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--volume-size", "2G"},
       2, "--volume-size"},
      {"vqpack", {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--base-url", "cdn/x"},
       2, "--base-url must be"},
      {"vqpack", {"build", "--src", dir / "none", "--out", dir / "o", "--build-time", "2026-12-22 10:30"}, 1,
       "not a folder"},
      {"vqtool", {"--help"}, 0, "verify"},
      {"vqtool", {}, 2, "Usage: vqtool"},
      {"vqtool", {"rm", "x"}, 2, "unknown command 'rm'"},
      {"vqtool", {"ls"}, 2, "no archive given"},
      {"vqtool", {"cat", "x"}, 2, "wrong number of arguments"},
      {"vqtool", {"extract", dir.path()}, 2, "--to DIR"},
      {"vqtool", {"ls", dir.path()}, 1, "no archive at"},
      {"vqtool", {"verify", "https://cdn.test/VQ"}, 1, "cannot load the file list https://cdn.test/VQ_00.bin"},
  };
  for (const Case& c : cases) {
    mt::ProcResult r = mt::RunTool(c.tool, c.args);
    std::string where = std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.exitCode, c.status) << where << "\n" << r.err;
    EXPECT_THAT(c.status == 0 ? r.out : r.err, HasSubstr(c.text)) << where;
  }
}

TEST(VqTools, OutputFoldersAreKeptApartFromInputs) {
  mt::TempDir dir;
  MakeBuild(dir / "src");
  // Inside the source, the next run would pack the archive into itself.
  mt::ProcResult p = Pack(dir / "src", dir / "src/pub", "2026-12-22 10:30");
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_THAT(p.err, HasSubstr("must not lie inside --src"));
  EXPECT_FALSE(mt::FileExists(dir / "src/pub/VQ_00.bin"));

  ASSERT_EQ(Pack(dir / "src", dir / "b1", "2026-12-22 10:30", {"--base-url", "https://h/b1"}).exitCode, 0);
  p = Pack(dir / "src", dir / "b2", "2026-12-23 10:30", {"--prev", dir / "b1", "--inc-out", dir / "b1"});
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_THAT(p.err, HasSubstr("would overwrite the previous build"));
  EXPECT_EQ(mt::RunTool("vqtool", {"verify", dir / "b1"}).exitCode, 0);

  // Packed again without a URL: the old descriptor, which names the old
  // build version, must not stay beside the new archive.
  ASSERT_TRUE(mt::FileExists(dir / "b1/vq.xml"));
  p = Pack(dir / "src", dir / "b1", "2026-12-24 10:30");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_FALSE(mt::FileExists(dir / "b1/vq.xml"));
}
