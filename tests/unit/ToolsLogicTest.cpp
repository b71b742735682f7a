// The pure logic of vqpack and vqtool: patterns, names, build times, the
// command line and the build descriptor.
#include "ArchiveNames.h"
#include "BuildDescriptor.h"
#include "BuildTime.h"
#include "CliArgs.h"
#include "FolderWalk.h"
#include "NamePattern.h"
#include "ProgressLine.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using ::testing::HasSubstr;

// A pattern must cover the whole path. "*a*b" fits "xxaxxb" with each star taking "xx", but fails
// on "xxaxxbc" because the "c" is left over. A star may take nothing, while "?" needs exactly one
// character that is no separator. Classes ignore case as well, so "[a-c]x" takes "Bx".
TEST(NamePattern, MatchesAsDocumented) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"Morvane.exe", "Morvane.exe", true},
      {"Morvane.exe", "morvane.EXE", true},       // ASCII case ignored
      {"Morvane.exe", "bin/Morvane.exe", false},  // whole path only
      {"*.dll", "a.dll", true},
      {"*.dll", "bin/a.dll", false},  // '*' stays in one part
      {"**/*.dll", "a.dll", true},    // '**' may be no part
      {"**/*.dll", "bin/x/a.dll", true},
      {"bin/**", "bin/x/y", true},
      {"bin/**", "binx/y", false},
      {"bin\\*.exe", "bin/game.exe", true},  // '\' counts as '/'
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "ac", false},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[x", "[x", true},  // unclosed class is a plain '['
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbc", false},
      {"", "", true},
      {"*", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchNamePattern(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

TEST(ArchiveNames, MapsToBackslashesAndRefusesNamesThatCannotBeFound) {
  std::string name, why;
  ASSERT_TRUE(ToArchiveName("Data/Sub/File.dat", name, why)) << why;
  EXPECT_EQ(name, "Data\\Sub\\File.dat");
  // 255 characters is the longest name taken; the last check of this test shows 256 refused.
  ASSERT_TRUE(ToArchiveName(std::string(255, 'a'), name, why));
  ASSERT_TRUE(ToArchiveName("a. b/.x", name, why)) << why;  // dots and blanks inside are fine

  // "..x" is refused because normalising reads any part beginning with ".."
  // as a step up; a trailing blank because normalising drops it.
  const char* refused[] = {"",         "a//b",    "a\\b", "./a",       "a/../b",
                           "..hidden", "a/..x.y", "a/b ", "tab\there", "/abs"};
  // "a\b" has to be refused because '/' is mapped to '\': it would get the same archive name as
  // the file "a/b".
  for (const char* p : refused) EXPECT_FALSE(ToArchiveName(p, name, why)) << p;
  EXPECT_FALSE(ToArchiveName(std::string(256, 'a'), name, why));
}

TEST(ArchiveNames, FindsNamesThatDifferOnlyInCase) {
  std::string a, b;
  // Whole names are compared, so "a.txt" and "A.txt" in the different folders x and y do not
  // clash.
  EXPECT_FALSE(FindCaseDuplicate({"x\\a.txt", "x\\b.txt", "y\\A.txt"}, a, b));
  // The two clashing names are not neighbours in the list, and they are handed back in their own
  // spelling.
  ASSERT_TRUE(FindCaseDuplicate({"Data\\A.txt", "b", "data\\a.TXT"}, a, b));
  EXPECT_EQ(a, "Data\\A.txt");
  EXPECT_EQ(b, "data\\a.TXT");
}

TEST(BuildTime, PacksTheFieldsAndWrapsTheYear) {
  uint32_t v = 0;
  std::string why;
  ASSERT_TRUE(ParseBuildTime("2016-07-15 19:28", v, why)) << why;
  EXPECT_EQ(v, 0x670F131Cu);  // year field 6, July, 15th, 19:28
  ASSERT_TRUE(ParseBuildTime("2026-12-22T10:30", v, why));
  // The year field has four bits and counts from 2010: 2026 gives 16, which wraps to 0. A later
  // build can therefore have a smaller value than an earlier one, as here against the 2016 value
  // above.
  EXPECT_EQ(v, (0u << 28) | (12u << 24) | (22u << 16) | (10u << 8) | 30u);  // 2026 wraps to 0
  ASSERT_TRUE(ParseBuildTime("2028-02-29 00:00", v, why));
  // 2028 - 2010 = 18, and 18 mod 16 = 2. The date also shows that 29 February is taken in a leap
  // year.
  EXPECT_EQ(v >> 28, 2u);

  // Ranges are checked against the calendar (2026 has no 29 February), years before 2010 are
  // refused, and the text must have its exact width with nothing after it.
  const char* refused[] = {"2026-02-29 10:00", "2026-13-01 10:00",  "2026-01-01 24:00",
                           "2026-01-01 10:60", "2009-12-31 23:59",  "2026-1-1 10:00",
                           "2026-01-01",       "2026-01-01 10:30 ", "2026/01/01 10:30"};
  for (const char* t : refused) EXPECT_FALSE(ParseBuildTime(t, v, why)) << t;
}

TEST(ToolArgs, ParsesLongOptionsAndRefusesMistakes) {
  // The first flag says that the option takes a value, the second that it may be given more than
  // once.
  std::vector<ToolOption> options = {{"src", true, false}, {"extract", true, true}, {"quiet", false, false}};
  // The words are taken by value because argv points into them, so they must live until Parse
  // returns. The list has no program name in front, hence the start index 0.
  auto parse = [&](std::vector<std::string> words, ToolArgs& args) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    return args.Parse(static_cast<int>(argv.size()), argv.data(), 0, options);
  };
  ToolArgs a;
  // Covers both ways to give a value, "--src d" and "--extract=*.exe". After "--" everything is an
  // operand, so "--quiet" lands there and the option stays unset.
  ASSERT_TRUE(parse({"--src", "d", "--extract=*.exe", "--extract", "b/**", "op", "--", "--quiet"}, a));
  EXPECT_EQ(a.Get("src"), "d");
  EXPECT_EQ(a.GetAll("extract"), (std::vector<std::string>{"*.exe", "b/**"}));
  EXPECT_EQ(a.Operands(), (std::vector<std::string>{"op", "--quiet"}));
  EXPECT_FALSE(a.Has("quiet"));
  // Reuses the same object: "op" and "--quiet" are gone from the operands, so Parse starts afresh.
  // "-h" answers to "help" though the option list lacks it, and a lone "-" is an operand.
  ASSERT_TRUE(parse({"-h", "-"}, a));
  EXPECT_TRUE(a.Has("help"));
  EXPECT_EQ(a.Operands(), (std::vector<std::string>{"-"}));

  struct Bad {
    std::vector<std::string> words;
    const char* error;
  } bad[] = {
      {{"--nope"}, "unknown option '--nope'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--src"}, "option '--src' needs a value"},
      {{"--quiet=1"}, "option '--quiet' takes no value"},
      {{"--src", "a", "--src", "b"}, "option '--src' given twice"},
  };
  for (auto& b : bad) {
    ToolArgs args;
    EXPECT_FALSE(parse(b.words, args));
    EXPECT_EQ(args.Error(), b.error);
  }
}

TEST(ToolArgs, ByteCounts) {
  unsigned long long v = 0;
  ASSERT_TRUE(ParseByteCount("4096", v));
  EXPECT_EQ(v, 4096u);
  ASSERT_TRUE(ParseByteCount("64K", v));
  EXPECT_EQ(v, 65536u);
  ASSERT_TRUE(ParseByteCount("1G", v));
  EXPECT_EQ(v, 1ull << 30);
  // The last two overflow in different places: the twenty nines don't fit 64 bits as digits, while
  // 17179869184 is 2^34 and fits, but times 2^30 it makes 2^64. Zero is refused too, and only one
  // suffix letter is taken.
  for (const char* t : {"", "0", "K", "12KB", "-1", "99999999999999999999", "17179869184G"})
    EXPECT_FALSE(ParseByteCount(t, v)) << t;
}

TEST(BuildDescriptor, ArchiveUrls) {
  EXPECT_EQ(ArchiveBaseUrl("https://cdn/vq/data/b1", "VQ"), "https://cdn/vq/data/b1/VQ");
  EXPECT_EQ(ArchiveBaseUrl("https://cdn/vq/data/b1/", "VQ"), "https://cdn/vq/data/b1/VQ");

  for (const char* u : {"https://h/x", "http://h:8080/x/"}) EXPECT_TRUE(IsPublishableUrl(u)) << u;
  for (const char* u : {"ftp://h/x", "https://", "https:///x", "http://h/a b", "h/x"})
    EXPECT_FALSE(IsPublishableUrl(u)) << u;
}

TEST(FolderWalk, SortedRegularFilesAndRefusals) {
  mt::TempDir dir;
  std::filesystem::create_directories(dir / "src/a/b");
  // Yields no entry in the list below: only files are reported, so an empty folder leaves no
  // trace.
  std::filesystem::create_directories(dir / "src/empty");
  mt::WriteFile(dir / "src/a-b", "1");
  mt::WriteFile(dir / "src/a/b/c", "22");
  mt::WriteFile(dir / "src/Z", "");
  // The target is relative to the link's own folder. A link that leads to a regular file is listed
  // under the link's name.
  ASSERT_EQ(symlink("a-b", (dir / "src/link").c_str()), 0);
  std::vector<WalkedFile> files;
  std::string why;
  ASSERT_TRUE(WalkFolder(dir / "src", files, why)) << why;
  std::vector<std::string> rel;
  for (auto& f : files) rel.push_back(f.relPath);
  // Byte order of the whole path: "a-b" ('-' 0x2D) before "a/b/c" ('/' 0x2F).
  EXPECT_EQ(rel, (std::vector<std::string>{"Z", "a-b", "a/b/c", "link"}));
  EXPECT_EQ(files[2].size, 2u);
  EXPECT_EQ(files[2].fullPath, dir / "src/a/b/c");

  ASSERT_EQ(symlink("a", (dir / "src/dirlink").c_str()), 0);
  EXPECT_FALSE(WalkFolder(dir / "src", files, why));
  EXPECT_THAT(why, HasSubstr("does not lead to a regular file"));
  // The link has to go first, or the next walk could be refused because of it and not because of
  // the FIFO.
  unlink((dir / "src/dirlink").c_str());
  ASSERT_EQ(mkfifo((dir / "src/fifo").c_str(), 0644), 0);
  EXPECT_FALSE(WalkFolder(dir / "src", files, why));
  EXPECT_THAT(why, HasSubstr("not a regular file"));
  EXPECT_FALSE(WalkFolder(dir / "missing", files, why));
}

TEST(ProgressLine, FormatsAndStaysSilentWhenOff) {
  // The percentage comes from the bytes, 3 of 12 MiB, and not from the files, which would give
  // 30%.
  EXPECT_EQ(ProgressLine::Format("packing", 3, 10, 3 << 20, 12 << 20),
            "packing 3/10 files, 3.0/12.0 MiB (25%)");
  mt::TempDir dir;
  FILE* f = std::fopen((dir / "out").c_str(), "w+");
  ASSERT_TRUE(f);
  {
    // The inner blocks end each object before the file is closed, because the one that is on still
    // writes its closing "\r\033[K" after its last update.
    ProgressLine off(f, false, "x", 100, 1);
    off.Update(1, 50);
  }
  {
    ProgressLine on(f, true, "x", 100, 1);
    on.Update(1, 50);
  }
  std::fclose(f);
  // Holds only the second object's output, so the one that is off wrote nothing. 50 of 100 bytes
  // make 50%, though both sizes round to 0.0 MiB.
  EXPECT_EQ(mt::ReadFile(dir / "out"), "\rx 1/1 files, 0.0/0.0 MiB (50%)\033[K\r\033[K");
}
