// The file access layer: path normal form, streams over disk and archive
// data, the existence test, the write-open and the per-user folder.
#include "ArchiveFixture.h"

#include "r3dArchivePath.h"
#include "r3dFile.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>

using ::testing::HasSubstr;

namespace {

// Checks the layer above the archive: path forms, reading through r3dFile from disk or archive,
// the existence test, opening for writing and the per-user folder. Tests that need archive data
// build one named GA with a writer of their own and open it in the process-wide gFileSystem, which
// the reading functions consult when the disk has no such file. That object outlives each test, so
// it is closed at the end; left open, it would make the next test's open fatal.
class FileMan : public mt::ArchiveTest {
 protected:
  // gFileSystem over an archive in the test folder, volumes open.
  void OpenGlobalArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    {
      // The writer closes its volumes and saves the list before gFileSystem opens the archive,
      // since an open reads the saved list.
      r3dFileSystem writer;
      std::strcpy(writer.baseName_, "GA");
      for (const auto& [name, data] : files) Store(writer, name.c_str(), data);
      writer.CloseVolumes();
      writer.SaveFileList();
    }
    ASSERT_TRUE(gFileSystem.OpenArchive("GA"));
    ASSERT_TRUE(gFileSystem.OpenVolumes(true, true));
  }
  void TearDown() override {
    // Put the process-wide archive back into its empty state.
    gFileSystem.CloseArchive();
    mt::ArchiveTest::TearDown();
  }
};

// Returns the normal form and fails the test if the path is refused. The preset text shows up in
// the result if a call reports success without writing.
std::string Normal(const char* path) {
  char out[256] = "unchanged";
  EXPECT_TRUE(r3dNormalizePath(path, out)) << path;
  return out;
}

}  // namespace

TEST_F(FileMan, NormalForms) {
  // A "." or ".." part is resolved only when a back-slash follows it, which is why both survive at
  // the end of a path. In a\.\b\..\c.txt the "." goes first, then b together with the "..",
  // leaving a\c.txt.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a.txt", "a.txt"},
      {"a.txt   ", "a.txt"},
      {"a/b//c.txt", "a\\b\\c.txt"},
      {"a///b", "a\\\\b"},  // of three separators two stay
      {"a\\.\\b\\..\\c.txt", "a\\c.txt"},
      {"a\\b\\..", "a\\b\\.."},  // no dot right before a back-slash
      {"./x/./y", "x\\y"},
      {".hidden\\f", ".hidden\\f"},
      {"a\\...\\b.\\c", "b.\\c"},  // a part starting with ".." climbs
      {"a\\\\..\\b", "b"},         // the doubled separator went first
      {"x\\.", "x\\."},            // a final "." is a name, not a folder
  };
  for (const Case& c : cases) EXPECT_EQ(Normal(c.in), c.out) << c.in;
}

TEST_F(FileMan, NormalFormRefusals) {
  char out[256] = "x";
  std::string longPath(256, 'p');
  EXPECT_FALSE(r3dNormalizePath(longPath.c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(r3dNormalizePathChecked(longPath.c_str(), out), R3D_PATH_TOO_LONG);
  // 255 characters and the terminator just fill the 256-byte buffer; one more is refused and
  // leaves an empty string.
  EXPECT_TRUE(r3dNormalizePath(longPath.substr(1).c_str(), out));
  // The first ".." cancels a, the second would climb above the root. The checked form reports this
  // as a code, while the plain one ends the process, so it returns false only for length.
  EXPECT_EQ(r3dNormalizePathChecked("a\\..\\..\\x", out), R3D_PATH_ABOVE_ROOT);
  EXPECT_DEATH(r3dNormalizePath("a\\..\\..\\x", out), "can't go beyond root directory: a");
  EXPECT_DEATH(r3dNormalizePath("..\\x", out), "can't go beyond root directory");
}

TEST_F(FileMan, ArchiveNamesMapOnlyToPathsInsideTheFolder) {
  // Unlike the normal form, this mapping repairs nothing: empty, "." and ".." parts are refused
  // even where they would stay inside the folder. A colon is refused in the first part, where it
  // could name a drive, and allowed in later ones.
  struct Case {
    const char* name;
    const char* folder;
    const char* path;  // null: refused
  } cases[] = {
      {"Morvane.exe", ".\\", "Morvane.exe"},
      {"Data\\Sub\\File.dat", "", "Data/Sub/File.dat"},
      {"Data/Sub\\File.dat", "./", "Data/Sub/File.dat"},
      {"a\\b", "/srv/game/", "/srv/game/a/b"},
      {"a\\b", "inst\\", "inst/a/b"},
      {"...\\x", ".", ".../x"},
      {"a:b\\c", ".", nullptr},
      {"b\\c:d", ".", "b/c:d"},
      {"", ".", nullptr},
      {"\\etc\\passwd", ".", nullptr},
      {"/etc/passwd", ".", nullptr},
      {"C:\\Windows\\x", ".", nullptr},
      {"c:x", ".", nullptr},
      {"..\\x", ".", nullptr},
      {"a\\..\\..\\x", ".", nullptr},
      {"a\\..", ".", nullptr},
      {"a\\.\\b", ".", nullptr},
      {"a\\\\b", ".", nullptr},
      {"a\\", ".", nullptr},
  };
  for (const Case& c : cases) {
    char out[300] = "x";
    // The second argument is the size of the field including the terminator. A refusal must also
    // empty the output, so it starts out as "x".
    bool ok = r3dArchiveNameToPath(c.name, std::strlen(c.name) + 1, c.folder, out, sizeof(out));
    EXPECT_EQ(ok, c.path != nullptr) << c.name;
    EXPECT_STREQ(out, c.path ? c.path : "") << c.name;
  }
  char field[8];
  std::memset(field, 'a', sizeof(field));  // no terminator within the field
  char out[300];
  EXPECT_FALSE(r3dArchiveNameToPath(field, sizeof(field), ".", out, sizeof(out)));
  // folder/abcdef needs 13 characters and a terminator. It is refused, not cut, because a cut path
  // would name another file.
  EXPECT_FALSE(r3dArchiveNameToPath("abcdef", 7, "folder", out, 8));  // does not fit
}

TEST_F(FileMan, StreamsOverArchiveData) {
  // The explicit length 13 keeps the 0 byte and what follows it; a plain literal would end after
  // "one".
  OpenGlobalArchive(
      {{"cfg\\lines.txt", std::string("ab\r\ncd")}, {"cfg\\zero.bin", std::string("one\0two\nthree", 13)}});
  r3dFile* f = r3dFileOpen("cfg/lines.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->fromArchive);
  EXPECT_EQ(f->size, 6);
  char line[64];
  // The carriage return is dropped, so four bytes of the file give three characters. The last line
  // has no newline and comes back without one; only the call after it returns null.
  ASSERT_NE(r3dFileGets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "ab\n");
  ASSERT_NE(r3dFileGets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "cd");
  EXPECT_EQ(r3dFileGets(line, sizeof(line), f), nullptr);

  // Seeks beyond either end succeed and stop at the edge, so the position stays within 0 and 6.
  EXPECT_EQ(r3dFileSeek(f, 100, SEEK_SET), 0);
  EXPECT_EQ(r3dFileTell(f), 6);
  EXPECT_EQ(r3dFileRead(line, 1, 10, f), 0u);
  EXPECT_EQ(r3dFileSeek(f, -100, SEEK_CUR), 0);
  EXPECT_EQ(r3dFileTell(f), 0);
  EXPECT_EQ(r3dFileSeek(f, -2, SEEK_END), 0);
  EXPECT_EQ(r3dFileRead(line, 1, 10, f), 2u);
  EXPECT_EQ(std::string(line, 2), "cd");
  r3dFileSeek(f, 0, SEEK_SET);
  // Whole elements only: 6 bytes are one element of 4 (the rest is consumed).
  EXPECT_EQ(r3dFileRead(line, 4, 3, f), 1u);
  r3dFileClose(f);

  f = r3dFileOpen("CFG\\ZERO.BIN", "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(r3dFileGets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "one");  // a 0 byte ends the line
  // The 0 byte was consumed with the first line, so this call starts at "two". A length of 4
  // leaves room for three characters and the terminator.
  ASSERT_NE(r3dFileGets(line, 4, f), nullptr);
  EXPECT_STREQ(line, "two");  // cut at len - 1
  r3dFileClose(f);
  EXPECT_EQ(r3dFileClose(nullptr), 0);
}

TEST_F(FileMan, DiskFilesComeFirstAndMissingOnesAreLogged) {
  OpenGlobalArchive({{"both.txt", "from the archive"}});
  mt::WriteFile(Path("both.txt"), "from disk\n");
  r3dFile* f = r3dFileOpen("both.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->fromArchive);
  EXPECT_EQ(f->size, 10);
  char line[64];
  EXPECT_STREQ(r3dFileGets(line, sizeof(line), f), "from disk\n");
  EXPECT_EQ(r3dFileTell(f), 10);
  r3dFileClose(f);

  testing::internal::CaptureStdout();
  // A missing file is a soft failure, logged and returned as null, while asking for write access
  // ends the process.
  EXPECT_EQ(r3dFileOpen("nowhere.txt", "rb"), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("r3dFile: can't open nowhere.txt\n"));
  EXPECT_DEATH(r3dFileOpen("both.txt", "wb"),
               "\\[both.txt\\] do not use r3dFile for writing, use FILE\\* and fopen_for_write instead");
}

TEST_F(FileMan, ExistenceKnowsArchiveFilesAreReadOnly) {
  OpenGlobalArchive({{"only\\in.arc", "x"}});
  mt::WriteFile(Path("disk.txt"), "x");
  EXPECT_EQ(r3dFileExists("disk.txt", 0), 0);
  EXPECT_EQ(r3dFileExists("disk.txt", 6), 0);
  // errno is cleared so that an old value cannot pass the check. For a file in the archive the
  // plain existence test succeeds and still sets EACCES, so callers must go by the return value.
  errno = 0;
  EXPECT_EQ(r3dFileExists("only/in.arc", 0), 0);
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  // Mode 2 asks for write access, which archive data cannot give; mode 4 asks for reading and
  // succeeds.
  EXPECT_EQ(r3dFileExists("only/in.arc", 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(r3dFileExists("only/in.arc", 4), 0);
  EXPECT_EQ(r3dFileExists("nothing", 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileMan, WriteOpenMakesReadOnlyFilesWritableAndReportsFailures) {
  mt::WriteFile(Path("ro.txt"), "old");
  ASSERT_EQ(chmod(Path("ro.txt").c_str(), 0444), 0);
  FILE* f = fopen_for_write("ro.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_EQ(mt::ReadFile(Path("ro.txt")), "new");
  struct stat st;
  ASSERT_EQ(stat(Path("ro.txt").c_str(), &st), 0);
  // The mode is checked too, because a process running as root could write the file without any
  // change to its permissions.
  EXPECT_TRUE(st.st_mode & S_IWUSR);

  EXPECT_DEATH(fopen_for_write("no/such/folder.txt", "wb"),
               "!!warning!!! can't open no/such/folder.txt for writing\nError: No such file or "
               "directory\\(2\\)");
  ASSERT_EQ(mkdir(Path("adir").c_str(), 0755), 0);
  EXPECT_DEATH(fopen_for_write("adir", "wb"), "Error: Is a directory\\(21\\)");
  EXPECT_STREQ(r3dErrnoText(28), "No space left on device");
  EXPECT_STREQ(r3dErrnoText(80), "String was truncated");
  // The texts do not follow the platform: 15 is a defined error on Linux but unknown here.
  EXPECT_STREQ(r3dErrnoText(15), "Unknown error");
}

TEST_F(FileMan, UserDataFolderFollowsXdgDataHome) {
  char out[512];
  setenv("XDG_DATA_HOME", Path("xdg").c_str(), 1);
  // Missing folders are made along the whole path, including the data home itself, and the result
  // ends with a slash so that a file name can be appended.
  ASSERT_TRUE(r3dGetUserDataFolder("Quillon/Vendrel", out, sizeof(out)));
  EXPECT_EQ(std::string(out), Path("xdg") + "/Quillon/Vendrel/");
  struct stat st;
  EXPECT_EQ(stat(out, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_TRUE(r3dGetUserDataFolder("Quillon/Vendrel", out, sizeof(out)));  // existing folders are fine
  ASSERT_TRUE(r3dGetUserDataFolder("One", out, sizeof(out)));
  EXPECT_EQ(std::string(out), Path("xdg") + "/One/");
  ASSERT_TRUE(r3dGetUserDataFolder("a/b c/.d", out, sizeof(out)));
  EXPECT_EQ(std::string(out), Path("xdg") + "/a/b c/.d/");
  EXPECT_EQ(stat(out, &st), 0);

  // Unset or relative: the default under the home folder.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", Path("home").c_str(), 1);
  ASSERT_TRUE(r3dGetUserDataFolder("Quillon/Vendrel", out, sizeof(out)));
  EXPECT_EQ(std::string(out), Path("home") + "/.local/share/Quillon/Vendrel/");

  // A file where a folder must be.
  setenv("XDG_DATA_HOME", Path("blocked").c_str(), 1);
  // A plain file stands where the data home should be, so no folder can be made below it.
  mt::WriteFile(Path("blocked"), "a file");
  EXPECT_FALSE(r3dGetUserDataFolder("Quillon/Vendrel", out, sizeof(out)));
  EXPECT_FALSE(r3dGetUserDataFolder("Quillon/Vendrel", out, 10));
}

// The folder is the program's own name for its place in the data home; one
// that is empty or could point elsewhere is refused before anything is made.
TEST_F(FileMan, UserDataFolderRefusesPathsOutsideTheDataHome) {
  setenv("XDG_DATA_HOME", Path("xdg").c_str(), 1);
  // Refused are the empty name, absolute paths and any path with an empty, "." or ".." part; a
  // slash at the end counts as an empty part.
  for (const char* folder : {"", "/etc", "..", ".", "a/..", "../a", "a/./b", "a//b", "a/", "/"}) {
    char out[512] = "unchanged";
    EXPECT_FALSE(r3dGetUserDataFolder(folder, out, sizeof(out))) << folder;
    EXPECT_STREQ(out, "") << folder;
  }
  EXPECT_FALSE(r3dGetUserDataFolder(nullptr, nullptr, 0));
  EXPECT_FALSE(mt::FileExists(Path("a")));
  // Not even the data home was made, so the name is checked in full before the first folder is
  // created.
  EXPECT_FALSE(mt::FileExists(Path("xdg")));
}
