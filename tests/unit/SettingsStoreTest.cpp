// The per-user settings file: where it lives, its modes, bytes that must not
// make entries of their own, damaged files and writes that cannot happen.
#include "LogCapture.h"
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstdlib>

namespace {

const char kFolder[] = "Quillon/Vendrel";

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1); }
  std::string FilePath() const { return dir_ / "config/Quillon/Vendrel/registry"; }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  mt::TempDir dir_;
};

TEST_F(SettingsStore, HostileBytesRoundTrip) {
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"username", "J\xc3\xb6rg Smith"},
      {everyByte, everyByte},
      {std::string("nul\0inside", 10), std::string("\0\0", 2)},
      {"", "the empty name"},
      {"empty value", ""},
      {"a=b\nc", "%41%\n=\r\n end\n"},
      {"LoginToken", "QUJD+/=="},
  };
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load(kFolder));
  EXPECT_EQ(store.Count(), 0u);
  for (const auto& [name, value] : strings) store.SetString(name, value);
  store.SetU64("UpdaterTime1", UINT64_MAX);
  store.SetU64("zero", 0);
  ASSERT_TRUE(store.Save());

  r3dSettingsStore again;
  ASSERT_TRUE(again.Load(kFolder));
  EXPECT_EQ(again.FilePath(), FilePath());
  EXPECT_TRUE(again == store);
  EXPECT_EQ(again.Count(), strings.size() + 2);
  for (const auto& [name, value] : strings) {
    std::string got;
    ASSERT_TRUE(again.GetString(name, &got)) << name;
    EXPECT_EQ(got, value);
  }
  uint64_t n = 1;
  ASSERT_TRUE(again.GetU64("UpdaterTime1", &n));
  EXPECT_EQ(n, UINT64_MAX);
  ASSERT_TRUE(again.GetU64("zero", &n));
  EXPECT_EQ(n, 0u);

  // One line per entry between the header and the end line.
  EXPECT_EQ(Count(mt::ReadFile(FilePath()), "\n"), static_cast<int>(strings.size()) + 4);
}

// A user name is typed by whoever sits at the login screen: no value of it
// may show up as a token the game would take.
TEST_F(SettingsStore, AUserNameCannotForgeAnEntry) {
  for (const std::string& name : std::vector<std::string>{
           "a\nLoginToken=x", "a\nsz LoginToken=x", "a\nsz LoginToken=x\nend\n", "a\rsz LoginToken=x",
           std::string("a\0\nsz LoginToken=x\n", 19), "a%0Asz%20LoginToken=x"}) {
    r3dSettingsStore store;
    ASSERT_TRUE(store.Load(kFolder));
    store.SetString("username", name);
    ASSERT_TRUE(store.Save());

    r3dSettingsStore again;
    ASSERT_TRUE(again.Load(kFolder));
    std::string got;
    EXPECT_FALSE(again.GetString("LoginToken", &got)) << name;
    EXPECT_EQ(again.Count(), 1u);
    ASSERT_TRUE(again.GetString("username", &got));
    EXPECT_EQ(got, name);
  }
}

// The form README.md shows is the form read and written.
TEST_F(SettingsStore, ReadsAndWritesTheDocumentedForm) {
  const std::string documented = "morvane-settings 1\n"
                                 "sz LoginToken=UklNQVRFU1Q%3D\n"
                                 "qword UpdaterTime1=1798142400\n"
                                 "sz username=Ann%20Lee%0A%3D\n"
                                 "end\n";
  r3dSettingsStore store;
  ASSERT_TRUE(store.Parse(documented));
  std::string text;
  ASSERT_TRUE(store.GetString("username", &text));
  EXPECT_EQ(text, "Ann Lee\n=");
  ASSERT_TRUE(store.GetString("LoginToken", &text));
  EXPECT_EQ(text, "UklNQVRFU1Q=");
  uint64_t n = 0;
  ASSERT_TRUE(store.GetU64("UpdaterTime1", &n));
  EXPECT_EQ(n, 1798142400u);
  EXPECT_EQ(store.Serialize(), documented);
  // Lower-case hex digits are read too; an empty store is the two lines.
  ASSERT_TRUE(store.Parse("morvane-settings 1\nsz a%2fb=%e2%82%ac\nend\n"));
  ASSERT_TRUE(store.GetString("a/b", &text));
  EXPECT_EQ(text, "\xe2\x82\xac");
  store.Clear();
  EXPECT_EQ(store.Serialize(), "morvane-settings 1\nend\n");
}

TEST_F(SettingsStore, DamagedFileReadsAsEmptyWithOneLogLine) {
  const std::string h = "morvane-settings 1\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"other format", "[Settings]\nusername=a\n"},
      {"newer version", "morvane-settings 2\nend\n"},
      {"header only", h},
      {"cut inside a line", h + "sz username=ab"},
      {"cut before the end line", h + "sz username=ab\n"},
      {"cut inside the end line", h + "en"},
      {"bytes after the end", h + "end\nsz LoginToken=x\n"},
      {"CR LF lines", "morvane-settings 1\r\nend\r\n"},
      {"unknown type", h + "dword x=1\nend\n"},
      {"no type", h + "username=a\nend\n"},
      {"no equals sign", h + "sz username\nend\n"},
      {"literal blank in a value", h + "sz username=a b\nend\n"},
      {"literal NUL in a name", h + std::string("sz a\0b=c\nend\n", 13)},
      {"short escape", h + "sz username=a%4\nend\n"},
      {"bad escape", h + "sz username=%G1\nend\n"},
      {"negative count", h + "qword UpdaterTime1=-1\nend\n"},
      {"leading zero", h + "qword UpdaterTime1=01\nend\n"},
      {"count too large", h + "qword UpdaterTime1=18446744073709551616\nend\n"},
      {"empty count", h + "qword UpdaterTime1=\nend\n"},
      {"name twice", h + "sz username=a\nsz username=b\nend\n"},
      {"name twice, other types", h + "sz t=a\nqword t=1\nend\n"},
      {"name twice, other spelling", h + "sz a%41=1\nsz aA=2\nend\n"},
      {"too large", h + "sz v=" + std::string(r3dSettingsStore::kMaxFileSize, 'a') + "\nend\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mt::LogCapture log;
    ASSERT_TRUE(r3dMakeFolders((dir_ / "config/Quillon/Vendrel").c_str(), 0700));
    mt::WriteFile(FilePath(), c.bytes);
    r3dSettingsStore store;
    store.SetString("left over", "x");
    EXPECT_FALSE(store.Load(kFolder));
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(Count(log.Messages(), "Settings: "), 1) << log.Messages();
    EXPECT_EQ(Count(log.Messages(), FilePath() + " is damaged"), 1) << log.Messages();

    // Saving puts a sound file in its place.
    store.SetString("username", "a");
    ASSERT_TRUE(store.Save());
    r3dSettingsStore again;
    EXPECT_TRUE(again.Load(kFolder));
    EXPECT_EQ(again.Count(), 1u);
  }
}

TEST_F(SettingsStore, MissingFileIsEmptyWithoutALogLineOrAFolder) {
  mt::LogCapture log;
  r3dSettingsStore store;
  EXPECT_TRUE(store.Load(kFolder));
  EXPECT_EQ(store.Count(), 0u);
  // Every launcher start reads the settings; only a save leaves folders.
  EXPECT_FALSE(mt::FileExists(dir_ / "config"));
  EXPECT_EQ(log.Messages().find("Settings"), std::string::npos) << log.Messages();
  store.SetString("username", "a");
  EXPECT_TRUE(store.Save());
  EXPECT_TRUE(mt::FileExists(FilePath()));
}

// The file holds the login token: only its owner reads it, whatever the
// umask or the mode of a file found there.
TEST_F(SettingsStore, FoldersAre0700AndTheFile0600) {
  const mode_t old = umask(0);
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load(kFolder));
  store.SetString("LoginToken", "t");
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Mode(dir_ / "config"), 0700u);
  EXPECT_EQ(Mode(dir_ / "config/Quillon"), 0700u);
  EXPECT_EQ(Mode(dir_ / "config/Quillon/Vendrel"), 0700u);
  EXPECT_EQ(Mode(FilePath()), 0600u);

  ASSERT_EQ(chmod(FilePath().c_str(), 0644), 0);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Mode(FilePath()), 0600u);
  EXPECT_FALSE(mt::FileExists(FilePath() + ".tmp"));

  // A umask that would take the owner's read bit away does not reach it.
  umask(0477);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(Mode(FilePath()), 0600u);
  umask(old);
}

// Anyone who may write a folder may replace the token file in it: folders
// of the launcher's that others may write are taken back when the settings
// are read and when they are saved; the config home itself is the user's.
TEST_F(SettingsStore, OwnFoldersThatOthersMayWriteAreSetTo0700) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "load");
    mt::TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ASSERT_TRUE(r3dMakeFolders((dir / "config/Quillon/Vendrel").c_str(), 0700));
    ASSERT_EQ(chmod((dir / "config").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "config/Quillon").c_str(), 0775), 0);
    ASSERT_EQ(chmod((dir / "config/Quillon/Vendrel").c_str(), 0777), 0);
    r3dSettingsStore store;
    ASSERT_TRUE(store.Load(kFolder));
    if (save) {
      store.SetString("LoginToken", "t");
      ASSERT_TRUE(store.Save());
    }
    EXPECT_EQ(Mode(dir / "config"), 0777u);
    EXPECT_EQ(Mode(dir / "config/Quillon"), 0700u);
    EXPECT_EQ(Mode(dir / "config/Quillon/Vendrel"), 0700u);
  }
  // A folder only its owner writes keeps its mode.
  ASSERT_TRUE(r3dMakeFolders((dir_ / "config/Quillon/Vendrel").c_str(), 0700));
  ASSERT_EQ(chmod((dir_ / "config/Quillon/Vendrel").c_str(), 0755), 0);
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load(kFolder));
  EXPECT_EQ(Mode(dir_ / "config/Quillon/Vendrel"), 0755u);
}

TEST_F(SettingsStore, ASettingsFileThatIsNoRegularFileReadsAsDamagedAndIsReplaced) {
  // A FIFO would hold the start up in its open until someone wrote to it.
  ASSERT_TRUE(r3dMakeFolders((dir_ / "config/Quillon/Vendrel").c_str(), 0700));
  ASSERT_EQ(mkfifo(FilePath().c_str(), 0600), 0);
  mt::LogCapture log;
  r3dSettingsStore store;
  EXPECT_FALSE(store.Load(kFolder));
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(Count(log.Messages(), "Settings: can't read " + FilePath()), 1) << log.Messages();
  store.SetString("username", "a");
  ASSERT_TRUE(store.Save());
  r3dSettingsStore again;
  EXPECT_TRUE(again.Load(kFolder));
  EXPECT_EQ(again.Count(), 1u);
}

TEST_F(SettingsStore, LivesUnderXdgConfigHomeElseUnderDotConfig) {
  setenv("HOME", (dir_ / "home").c_str(), 1);
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    SCOPED_TRACE(xdg ? xdg : "unset");
    if (xdg)
      setenv("XDG_CONFIG_HOME", xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    r3dSettingsStore store;
    ASSERT_TRUE(store.Load(kFolder));
    EXPECT_EQ(store.FilePath(), dir_ / "home/.config/Quillon/Vendrel/registry");
    store.SetString("username", "a");
    ASSERT_TRUE(store.Save());
    EXPECT_TRUE(mt::FileExists(dir_ / "home/.config/Quillon/Vendrel/registry"));
  }
  setenv("XDG_CONFIG_HOME", (dir_ / "xdg/").c_str(), 1);
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load("One"));
  EXPECT_EQ(store.FilePath(), dir_ / "xdg/One/registry");

  // A folder that would leave the settings home gets no file.
  for (const char* folder : {"", "/etc", "..", "a/../..", static_cast<const char*>(nullptr)}) {
    r3dSettingsStore bad;
    EXPECT_FALSE(bad.Load(folder));
    EXPECT_EQ(bad.FilePath(), "");
    EXPECT_FALSE(bad.Save());
  }
}

TEST_F(SettingsStore, TypesAreKeptApart) {
  r3dSettingsStore store;
  store.SetString("UpdaterTime1", "123");
  uint64_t n = 0;
  std::string text;
  EXPECT_FALSE(store.GetU64("UpdaterTime1", &n));
  store.SetU64("UpdaterTime1", 123);
  EXPECT_FALSE(store.GetString("UpdaterTime1", &text));
  ASSERT_TRUE(store.GetU64("UpdaterTime1", &n));
  EXPECT_EQ(n, 123u);
  store.SetString("UpdaterTime1", "back");
  ASSERT_TRUE(store.GetString("UpdaterTime1", &text));
  EXPECT_EQ(text, "back");
  EXPECT_TRUE(store.Delete("UpdaterTime1"));
  EXPECT_FALSE(store.Delete("UpdaterTime1"));
  EXPECT_FALSE(store.GetString("UpdaterTime1", &text));
  EXPECT_EQ(store.Count(), 0u);
}

// Without a place to write, Save says so and the caller goes on without it.
TEST_F(SettingsStore, SaveFailsWhereNothingCanBeWritten) {
  mt::LogCapture log;
  {
    // A file where a folder must be: no place at all.
    ASSERT_EQ(mkdir((dir_ / "config").c_str(), 0700), 0);
    mt::WriteFile(dir_ / "config/Quillon", "a file");
    r3dSettingsStore store;
    EXPECT_FALSE(store.Load(kFolder));
    store.SetString("LoginToken", "t");
    EXPECT_FALSE(store.Save());
    ASSERT_EQ(unlink((dir_ / "config/Quillon").c_str()), 0);
  }
  {
    // A file takes the folder's place after the Load.
    r3dSettingsStore store;
    ASSERT_TRUE(store.Load(kFolder));
    ASSERT_EQ(mkdir((dir_ / "config/Quillon").c_str(), 0700), 0);
    mt::WriteFile(dir_ / "config/Quillon/Vendrel", "a file");
    store.SetString("LoginToken", "t");
    EXPECT_FALSE(store.Save());
    EXPECT_NE(log.Messages().find("Settings: can't make " + (dir_ / "config/Quillon/Vendrel")),
              std::string::npos)
        << log.Messages();
    ASSERT_EQ(unlink((dir_ / "config/Quillon/Vendrel").c_str()), 0);
  }
  {
    // The temporary file cannot be made: the old file stays as it was.
    r3dSettingsStore store;
    ASSERT_TRUE(store.Load(kFolder));
    store.SetString("username", "old");
    ASSERT_TRUE(store.Save());
    ASSERT_EQ(mkdir((FilePath() + ".tmp").c_str(), 0700), 0);
    store.SetString("username", "new");
    EXPECT_FALSE(store.Save());
    EXPECT_NE(log.Messages().find("Settings: can't write " + FilePath()), std::string::npos);
    r3dSettingsStore again;
    ASSERT_TRUE(again.Load(kFolder));
    std::string name;
    ASSERT_TRUE(again.GetString("username", &name));
    EXPECT_EQ(name, "old");
    ASSERT_EQ(rmdir((FilePath() + ".tmp").c_str()), 0);
  }
  {
    // A folder where the file must be: neither read nor replaced.
    ASSERT_EQ(unlink(FilePath().c_str()), 0);
    ASSERT_EQ(mkdir(FilePath().c_str(), 0700), 0);
    r3dSettingsStore store;
    EXPECT_FALSE(store.Load(kFolder));
    EXPECT_NE(log.Messages().find("Settings: can't read " + FilePath()), std::string::npos);
    store.SetString("username", "a");
    EXPECT_FALSE(store.Save());
  }
}

}  // namespace
