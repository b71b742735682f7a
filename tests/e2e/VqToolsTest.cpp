// vqpack and vqtool as a maintainer runs them: real folders packed into real
// archives, read back by the tools and by the engine's archive code.
#include "ArchiveStore.h"
#include "CliArgs.h"
#include "PackBuild.h"
#include "PackOptions.h"
#include "TestSupport.h"
#include "r3dFSCompress.h"
#include "r3dFSIO.h"
#include "r3dFileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>

#include <zlib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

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

// The volume numbers (1..64) the list in `folder` names.
std::set<int> ListedVolumes(const std::string& folder) {
  r3dFileSystem archive;
  std::set<int> volumes;
  if (!archive.OpenArchive((folder + "/VQ").c_str())) return volumes;
  for (int i = 0; i < archive.GetNumFiles(); ++i) volumes.insert(archive.GetFileEntry(i)->volume + 1);
  return volumes;
}

// The volume numbers of the volume files in `folder`.
std::set<int> VolumeFiles(const std::string& folder) {
  std::set<int> volumes;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() == 9 && name.compare(0, 3, "VQ_") == 0 && name.compare(5, 4, ".bin") == 0 &&
        name != "VQ_00.bin")
      volumes.insert(std::stoi(name.substr(3, 2)));
  }
  return volumes;
}

std::set<int> Union(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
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
      {"a block marker", [&](const std::string& d) { changeByte(d, text, 0, [](char) { return 'X'; }); },
       "Data\\Text\\readme.txt: damaged block", true},
      {"a missing volume file", [&](const std::string& d) { fs::remove(volumeOf(d, noise)); }, "is missing",
       true},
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

  mt::WriteFile(dir / "src/Data/Text/readme.txt", "changed text");  // changed size
  std::string noise = mt::ReadFile(dir / "src/Data/Sound/noise.bin");
  noise[10] ^= 1;  // same size, new CRC
  mt::WriteFile(dir / "src/Data/Sound/noise.bin", noise);
  mt::WriteFile(dir / "src/Data/new.txt", "new file");  // added
  fs::remove(dir / "src/bin/Helper.DLL");               // gone
  mt::ProcResult p = Pack(dir / "src", dir / "b2", "2026-12-23 08:00",
                          {"--prev", dir / "b1", "--inc-out", dir / "i2", "--base-url", "https://cdn.test/b2",
                           "--inc-url", "https://cdn.test/i2/"});
  ASSERT_EQ(p.exitCode, 0) << p.err;

  r3dFileSystem inc;
  ASSERT_TRUE(inc.OpenArchive((dir / "i2/VQ").c_str()));
  std::vector<std::string> names;
  for (int i = 0; i < inc.GetNumFiles(); ++i) names.push_back(inc.GetFileEntry(i)->name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Data\\Sound\\noise.bin", "Data\\Text\\readme.txt", "Data\\new.txt"}));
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
           {"--prev", dir / "b2", "--inc-out", dir / "i2", "--base-url", "https://cdn.test/b3", "--inc-url",
            "https://cdn.test/i2"});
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
  ASSERT_EQ(
      Pack(dir / "src", dir / "a", "2026-12-22 10:30", {"--volume-size", "64K", "--jobs", "1"}).exitCode, 0);
  ASSERT_EQ(
      Pack(dir / "src", dir / "b", "2026-12-22 10:30", {"--volume-size", "64K", "--jobs", "4"}).exitCode, 0);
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

  // A second run into the same folder (over the live build) makes the same
  // build in the volume numbers the first one leaves free; the first one's
  // volumes stay for launchers part way through it, until the third run.
  fs::remove_all(dir / "src/copy5");
  ASSERT_EQ(Pack(dir / "src", dir / "a", "2026-12-22 10:30", {"--volume-size", "64K"}).exitCode, 0);
  ASSERT_EQ(Pack(dir / "src", dir / "c", "2026-12-22 10:30", {"--volume-size", "64K"}).exitCode, 0);
  const std::set<int> second = ListedVolumes(dir / "a"), first = ListedVolumes(dir / "b");
  for (int v : second) EXPECT_EQ(first.count(v), 0u) << v;
  EXPECT_EQ(VolumeFiles(dir / "a"), Union(first, second));
  ASSERT_EQ(mt::RunTool("vqtool", {"extract", dir / "a", "--to", dir / "xa"}).exitCode, 0);
  ASSERT_EQ(mt::RunTool("vqtool", {"extract", dir / "c", "--to", dir / "xc"}).exitCode, 0);
  EXPECT_EQ(mt::ReadTree(dir / "xa"), mt::ReadTree(dir / "xc"));
  EXPECT_EQ(mt::RunTool("vqtool", {"frag", dir / "a"}).out.find("fragmentation 0.00%") != std::string::npos,
            true);
  ASSERT_EQ(Pack(dir / "src", dir / "a", "2026-12-22 10:30", {"--volume-size", "64K"}).exitCode, 0);
  EXPECT_EQ(VolumeFiles(dir / "a"), Union(second, ListedVolumes(dir / "a")));
  EXPECT_EQ(mt::RunTool("vqtool", {"verify", dir / "a"}).exitCode, 0);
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
    ASSERT_EQ(
        Pack(dir / "src", dir / ("out" + std::string(jobs)), "2026-12-22 10:30", {"--jobs", jobs}).exitCode,
        0)
        << jobs;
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
    ASSERT_EQ(
        Pack(dir / "src", dir / ("out" + std::string(jobs)), "2026-12-22 10:30", {"--jobs", jobs}).exitCode,
        0)
        << jobs;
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
                       reinterpret_cast<const Bytef*>(stored.data()), stored.size()),
            Z_OK);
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
  for (const Case& c :
       {Case{{"--base-url", "http://cdn.test/b2", "--inc-url", "https://cdn.test/i2"}, "--base-url"},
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
      {"vqpack",
       {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--bogus"},
       2,
       "unknown option '--bogus'"},
      {"vqpack",
       {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--prev", "p"},
       2,
       "--prev and --inc-out go together"},
      {"vqpack",
       {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--volume-size", "2G"},
       2,
       "--volume-size"},
      {"vqpack",
       {"build", "--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30", "--base-url", "cdn/x"},
       2,
       "--base-url must be"},
      {"vqpack",
       {"build", "--src", dir / "none", "--out", dir / "o", "--build-time", "2026-12-22 10:30"},
       1,
       "not a folder"},
      {"vqtool", {"--help"}, 0, "verify"},
      {"vqtool", {}, 2, "Usage: vqtool"},
      {"vqtool", {"rm", "x"}, 2, "unknown command 'rm'"},
      {"vqtool", {"ls"}, 2, "no archive given"},
      {"vqtool", {"cat", "x"}, 2, "wrong number of arguments"},
      {"vqtool", {"extract", dir.path()}, 2, "--to DIR"},
      {"vqtool", {"ls", dir.path()}, 1, "no archive at"},
      {"vqtool", {"verify", "--deep", "--shallow", dir.path()}, 2, "--deep and --shallow exclude each other"},
      {"vqtool",
       {"verify", "https://cdn.test/VQ"},
       1,
       "cannot load the file list https://cdn.test/VQ_00.bin"},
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

// ---- Publishing over a live build ------------------------------------------

namespace {

constexpr uint32_t kV1 = (12u << 24) | (22u << 16) | (10u << 8) | 30u;  // 2026-12-22 10:30
constexpr uint32_t kV2 = (12u << 24) | (23u << 16) | (10u << 8) | 30u;  // 2026-12-23 10:30

// A live folder: build 1 published into `pub` with vq.xml, and the source of
// build 2 (a changed file, a new one, a large one) beside it.
struct LiveFolder {
  explicit LiveFolder(const mt::TempDir& dir) : root(dir.path()) {
    MakeBuild(dir / "src1", 1);
    EXPECT_EQ(Pack(dir / "src1", dir / "pub", "2026-12-22 10:30",
                   {"--base-url", "https://cdn.test/pub", "--volume-size", "64K"})
                  .exitCode,
              0);
    MakeBuild(dir / "src2", 2);
    mt::WriteFile(dir / "src2/Data/new.txt", "only in build 2");
    mt::WriteFile(dir / "src2/Data/big.bin",
                  mt::ReadFile(dir / "src2/Data/Sound/noise.bin").substr(0, 30000));
    oldList = mt::ReadFile(dir / "pub/VQ_00.bin");
  }
  // vqpack's command line of build 2, over the live one, with an increment.
  std::vector<std::string> Build2Args(const std::string& pub, const std::string& inc) const {
    return {"build",
            "--src",
            root + "/src2",
            "--out",
            pub,
            "--build-time",
            "2026-12-23 10:30",
            "--base-url",
            "https://cdn.test/pub",
            "--prev",
            pub,
            "--inc-out",
            inc,
            "--inc-url",
            "https://cdn.test/inc",
            "--volume-size",
            "64K"};
  }
  std::string root;
  std::string oldList;
};

uint32_t DescriptorVersion(const std::string& xml, bool* hasInc = nullptr) {
  pugi::xml_document doc;
  if (!doc.load_file(xml.c_str())) return 0;
  pugi::xml_node d = doc.child("p").child("d");
  if (hasInc) *hasInc = !d.attribute("inc").empty();
  return d.attribute("ver").as_uint();
}

uint32_t ListVersion(const std::string& base) {
  r3dFileSystem archive;
  return archive.OpenArchive(base.c_str()) ? archive.buildVersion_ : 0;
}

// What a web server serving `pub` and `inc` serves: one whole build, old or
// new. The list is build 1's (byte for byte) or build 2's, and every block
// it names reads back; vq.xml names build 1, or build 2 only over build 2's
// lists. Returns the versions of vq.xml and of the list.
std::pair<uint32_t, uint32_t> CheckServesOneBuild(const std::string& pub, const std::string& inc,
                                                  const std::string& oldList, const std::string& where) {
  bool hasInc = false;
  const uint32_t xml = DescriptorVersion(pub + "/vq.xml", &hasInc);
  const uint32_t list = ListVersion(pub + "/VQ");
  EXPECT_TRUE(xml == kV1 || xml == kV2) << where << ": vq.xml names " << xml;
  EXPECT_TRUE(list == kV1 || list == kV2) << where << ": the list is of build " << list;
  mt::ProcResult v = mt::RunTool("vqtool", {"verify", "--deep", pub});
  EXPECT_EQ(v.exitCode, 0) << where << "\n" << v.err;
  if (list == kV1) {
    EXPECT_TRUE(mt::ReadFile(pub + "/VQ_00.bin") == oldList) << where;
  }
  if (xml == kV2) {
    EXPECT_EQ(list, kV2) << where << ": vq.xml names build 2 over build 1's list";
    EXPECT_TRUE(hasInc) << where;
    EXPECT_EQ(ListVersion(inc + "/VQ"), kV2) << where;
    EXPECT_EQ(mt::RunTool("vqtool", {"verify", "--deep", inc}).exitCode, 0) << where;
  }
  return {xml, list};
}

std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The cut a test makes into a run of vqpack at its n-th call of the file
// system's call table (writes, syncs of files and folders, renames, removals,
// opens for writing).
enum class Cut { Kill, Interrupt, Fail };
struct CutPlan {
  Cut cut = Cut::Kill;
  int at = -1;  // -1: no cut, count the calls
  int calls = 0;
  r3dFSSyscalls real;
} gPlan;

// True when this call is the one to fail; kills and interrupts happen here.
bool CutNow() {
  if (gPlan.calls++ != gPlan.at) return false;
  if (gPlan.cut == Cut::Kill) raise(SIGKILL);
  if (gPlan.cut == Cut::Interrupt) raise(SIGINT);  // waits while the switch holds it back
  return gPlan.cut == Cut::Fail;
}
int CutOpen(const char* p, int f, mode_t m) {
  return CutNow() ? (errno = EIO, -1) : gPlan.real.open(p, f, m);
}
ssize_t CutPwrite(int fd, const void* b, size_t n, off_t o) {
  return CutNow() ? (errno = ENOSPC, -1) : gPlan.real.pwrite(fd, b, n, o);
}
ssize_t CutWrite(int fd, const void* b, size_t n) {
  return CutNow() ? (errno = ENOSPC, -1) : gPlan.real.write(fd, b, n);
}
int CutFsync(int fd) { return CutNow() ? (errno = EIO, -1) : gPlan.real.fsync(fd); }
int CutRename(const char* a, const char* b) { return CutNow() ? (errno = EIO, -1) : gPlan.real.rename(a, b); }
int CutTruncate(const char* p, off_t l) { return CutNow() ? (errno = EIO, -1) : gPlan.real.truncate(p, l); }
int CutUnlink(const char* p) { return CutNow() ? (errno = EIO, -1) : gPlan.real.unlink(p); }
int CutSyncFolderOf(const char* p) { return CutNow() ? (errno = EIO, -1) : gPlan.real.syncFolderOf(p); }

// Runs vqpack's build in a child process with the cut planned; its stderr
// goes to `errFile`, the number of calls it made to `countFile`. The wait
// status.
int RunCutPublish(const std::vector<std::string>& args, Cut cut, int at, const std::string& errFile,
                  const std::string& countFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    dup2(null, 1);
    // A run started in the background may have been given SIGINT ignored.
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    gPlan = CutPlan{cut, at, 0, r3dFSIO()};
    r3dFSIO() = r3dFSSyscalls{CutOpen, CutPwrite, CutWrite, CutFsync, CutRename, CutTruncate, CutUnlink};
    r3dFSIO().syncFolderOf = CutSyncFolderOf;
    PackReportFailures();
    std::vector<std::string> all = {"vqpack"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    ToolArgs parsed;
    PackOptions o;
    PackDefaults defaults{"VQ", "Morvane.exe", 2};
    if (!parsed.Parse(static_cast<int>(argv.size()), argv.data(), 2, PackOptionList()) ||
        !ReadPackOptions(parsed, defaults, o).empty())
      _exit(99);
    const int rc = PackBuild(o);
    FILE* count = std::fopen(countFile.c_str(), "w");
    std::fprintf(count, "%d\n", gPlan.calls);
    std::fclose(count);
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

// The publish of build 2 over the live build 1, cut off at every call it
// makes to the file system: killed, interrupted (SIGINT) or with the call
// failing (a full disk for writes). After each, the folder serves one whole
// build: build 1 unchanged until the full list's rename, build 2 after it,
// and vq.xml never names build 2 over build 1's files. An interrupt during
// the switch waits for its end; a failure removes what the run made and
// says why with the "vqpack:" prefix and the errno text.
TEST(VqTools, PublishCutOffAtAnyStepLeavesOneWholeBuild) {
  mt::TempDir dir;
  LiveFolder live(dir);
  const std::set<std::string> pristine = FileNames(dir / "pub");
  const std::string pub = dir / "work/pub", inc = dir / "work/inc";
  auto reset = [&] {
    fs::remove_all(dir / "work");
    fs::create_directories(dir / "work");
    fs::copy(dir / "pub", pub);
  };
  auto calls = [&] { return std::stoi(mt::ReadFile(dir / "count")); };

  reset();
  int status = RunCutPublish(live.Build2Args(pub, inc), Cut::Kill, -1, dir / "err", dir / "count");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mt::ReadFile(dir / "err");
  const int total = calls();
  ASSERT_GT(total, 20);
  EXPECT_EQ(CheckServesOneBuild(pub, inc, live.oldList, "uncut"), std::make_pair(kV2, kV2));

  int diskFullTexts = 0, newBuilds = 0;
  for (Cut cut : {Cut::Kill, Cut::Interrupt, Cut::Fail}) {
    for (int at = 0; at < total; ++at) {
      const std::string where = std::string(cut == Cut::Kill        ? "kill"
                                            : cut == Cut::Interrupt ? "interrupt"
                                                                    : "fail") +
                                " at call " + std::to_string(at);
      reset();
      status = RunCutPublish(live.Build2Args(pub, inc), cut, at, dir / "err", dir / "count");
      const std::string err = mt::ReadFile(dir / "err");
      const auto [xml, list] = CheckServesOneBuild(pub, inc, live.oldList, where);
      newBuilds += list == kV2;
      if (cut == Cut::Kill) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where;
      } else if (cut == Cut::Interrupt) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << where;
        EXPECT_FALSE(list == kV2 && xml != kV2) << where << ": interrupted inside the switch";
      } else {
        ASSERT_TRUE(WIFEXITED(status)) << where;
        if (WEXITSTATUS(status) == 0) {
          // Only a removal after the switch may fail without failing the run.
          EXPECT_EQ(xml, kV2) << where;
          continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 1) << where;
        EXPECT_EQ(err.rfind("vqpack: ", 0), 0u) << where << ": " << err;
        EXPECT_THAT(err, Not(HasSubstr("Error!"))) << where;
        EXPECT_THAT(err, Not(HasSubstr("Crash"))) << where;
        diskFullTexts += err.find("vqpack: failed to write ") != std::string::npos &&
                         err.find(": No space left on device\n") != std::string::npos;
        // Nothing of the failed run is left beside the live build; an
        // increment whose list was switched in before the failure is whole.
        if (list == kV1) {
          EXPECT_EQ(FileNames(pub), pristine) << where << ": " << err;
        }
        if (!FileNames(inc).empty()) {
          EXPECT_EQ(ListVersion(inc + "/VQ"), kV2) << where;
          EXPECT_EQ(mt::RunTool("vqtool", {"verify", inc}).exitCode, 0) << where;
        }
      }
    }
  }
  EXPECT_GT(diskFullTexts, 3);
  EXPECT_GT(newBuilds, 0);
}

// A complete publish over the live build serves the new one, and a launcher
// that loaded the old list before the switch still finds every block of it
// until the next publish.
TEST(VqTools, PublishOverALiveBuildGivesTheNewOneAndKeepsTheOldBlocks) {
  mt::TempDir dir;
  LiveFolder live(dir);
  const std::set<int> oldVolumes = ListedVolumes(dir / "pub");
  mt::ProcResult p = mt::RunTool("vqpack", live.Build2Args(dir / "pub", dir / "inc"));
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(CheckServesOneBuild(dir / "pub", dir / "inc", live.oldList, "published"),
            std::make_pair(kV2, kV2));
  ASSERT_EQ(mt::RunTool("vqtool", {"extract", dir / "pub", "--to", dir / "x"}).exitCode, 0);
  EXPECT_EQ(mt::ReadTree(dir / "x"), mt::ReadTree(dir / "src2"));
  r3dFileSystem inc;
  ASSERT_TRUE(inc.OpenArchive((dir / "inc/VQ").c_str()));
  // The executable, the random files and the two new ones.
  EXPECT_EQ(inc.GetNumFiles(), 5);

  // The old list read against the volumes as they are now.
  mt::WriteFile(dir / "pub/OLD_00.bin", live.oldList);
  for (int v : oldVolumes) {
    char from[16], to[16];
    std::snprintf(from, sizeof(from), "VQ_%02d.bin", v);
    std::snprintf(to, sizeof(to), "OLD_%02d.bin", v);
    fs::create_hard_link(dir / ("pub/" + std::string(from)), dir / ("pub/" + std::string(to)));
  }
  mt::ProcResult old = mt::RunTool("vqtool", {"verify", dir / "pub/OLD"});
  EXPECT_EQ(old.exitCode, 0) << old.err;
  EXPECT_EQ(ListVersion(dir / "pub/OLD"), kV1);
}

// The disk fills up while build 2 is written over the live build 1 (a small
// tmpfs in a mount namespace of the test's own): vqpack says so with the
// errno text and exit 1, removes what it wrote, and build 1 is served whole.
TEST(VqTools, FullDiskLeavesTheLiveBuildIntact) {
  mt::TempDir dir;
  MakeBuild(dir / "src1", 1);
  MakeBuild(dir / "src2", 2);
  std::string big = mt::ReadFile(dir / "src2/Data/Sound/noise.bin");
  while (big.size() < 400000) big += big;  // stored as it is: it does not compress
  mt::WriteFile(dir / "src2/Data/big.bin", big);
  fs::create_directories(dir / "disk");
  const std::string vqpack = mt::ToolPath("vqpack"), vqtool = mt::ToolPath("vqtool");
  const std::string script =
      "set -u; mount -t tmpfs -o size=256k none \"$1\" || exit 90; cd \"$1\"\n"
      "\"$2\" build --src \"$4\" --out pub --build-time '2026-12-22 10:30' --base-url https://cdn.test/pub"
      " >/dev/null || exit 91\n"
      "cp pub/vq.xml vq.before; cp pub/VQ_00.bin list.before\n"
      "\"$2\" build --src \"$5\" --out pub --build-time '2026-12-23 10:30' --base-url https://cdn.test/pub"
      " >/dev/null; echo \"publish=$?\"\n"
      "cmp -s pub/vq.xml vq.before && echo same-descriptor; cmp -s pub/VQ_00.bin list.before && echo "
      "same-list\n"
      "echo files: $(ls pub)\n"
      "\"$3\" verify --deep pub 2>&1; echo \"verify=$?\"\n";
  mt::ProcResult r = mt::Run({"/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c", script, "sh",
                              dir / "disk", vqpack, vqtool, dir / "src1", dir / "src2"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("publish=1\n"));
  EXPECT_THAT(r.err, testing::MatchesRegex("vqpack: failed to write .*: No space left on device\n"));
  EXPECT_THAT(r.out, HasSubstr("same-descriptor\nsame-list\n"));
  EXPECT_THAT(r.out, HasSubstr("files: VQ_00.bin VQ_01.bin vq.xml\n"));
  EXPECT_THAT(r.out, HasSubstr("OK, 6 file(s) read back and checked\nverify=0\n"));
}
