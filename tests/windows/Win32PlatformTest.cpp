// The Win32 platform layer on a real Windows file system (Wine's in the
// Windows suite): what Windows does differently from POSIX and the layer
// must make the same.
#include "TestSupport.h"

#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(static_cast<size_t>(n) - 1);
  return w;
}

std::string ReadAll(const std::string& path) {
  std::string out;
  EXPECT_TRUE(r3dReadWholeFile(path.c_str(), &out)) << path << ": " << std::strerror(errno);
  return out;
}

// A test program built beside this one.
std::string HelperPath(const char* name) {
  char exe[4096];
  EXPECT_TRUE(r3dGetExecutablePath(exe, sizeof(exe)));
  const std::string self = exe;
  return self.substr(0, self.rfind('/') + 1) + name;
}

bool Write(const std::string& path, const std::string& data) {
  return static_cast<bool>(r3dWriteFile(path.c_str(), data.data(), data.size(), 0644, R3D_WRITE_FRESH));
}

TEST(Win32Files, NamesOutsideAsciiAreKeptAsUtf8) {
  mt::TempDir dir;
  const std::string name = "donn\xC3\xA9"
                           "es-\xE5\x90\x8D\xE5\x89\x8D.bin";  // "données-名前.bin"
  ASSERT_TRUE(Write(dir / name, "payload"));
  // The file has the UTF-16 name Windows shows, not bytes read in a code page.
  EXPECT_NE(GetFileAttributesW(Wide(dir / name).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadAll(dir / name), "payload");
  std::vector<std::string> names;
  ASSERT_TRUE(r3dListFolder(dir.path().c_str(), &names));
  EXPECT_EQ(names, std::vector<std::string>{name});
  // Streams open the same name (the runtime's narrow fopen would read the
  // bytes in the system's code page).
  FILE* f = r3dOpenFileStream((dir / name).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof(buf), f), 7u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "payload");
  // Bytes that are no UTF-8 name no file rather than another one.
  EXPECT_FALSE(Write(dir / "bad\xFF.bin", "x"));
}

TEST(Win32Files, PathsLongerThan260CharactersWork) {
  mt::TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < 300) folder += "/" + std::string(40, 'd');
  ASSERT_TRUE(r3dMakeFolders(folder.c_str(), 0755)) << std::strerror(errno);
  const std::string file = folder + "/" + std::string(30, 'f') + ".bin";
  const std::string temp = file + ".tmp";
  ASSERT_GT(file.size(), 330u);
  ASSERT_TRUE(r3dReplaceFile(file.c_str(), temp.c_str(), "long", 4, 0644, false));
  EXPECT_EQ(ReadAll(file), "long");
  r3dFileInfo info;
  ASSERT_TRUE(r3dGetFileInfo(file.c_str(), &info));
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.size, 4u);
  r3dFileLock lock;
  EXPECT_EQ(lock.Take((folder + "/VQ.lock").c_str()), r3dFileLock::LOCK_TAKEN);
  EXPECT_TRUE(r3dRemoveFile(file.c_str()));
  EXPECT_FALSE(r3dGetFileInfo(file.c_str(), &info));
}

// Windows refuses to replace a file another handle holds open. The
// replacement then fails at the rename and leaves the old file whole and no
// temporary file behind; once the reader is gone it goes through.
TEST(Win32Files, ReplacingAFileThatIsOpenFailsCleanly) {
  mt::TempDir dir;
  const std::string path = dir / "list.bin", temp = dir / "list.tmp";
  ASSERT_TRUE(Write(path, "old bytes"));
  const int reader = r3dOpenForReading(path.c_str());
  ASSERT_GE(reader, 0);
  auto r = r3dReplaceFile(path.c_str(), temp.c_str(), "new", 3, 0644, false);
  EXPECT_EQ(r.failed, r3dWriteResult::RENAME);
  EXPECT_NE(r.error, 0);
  EXPECT_FALSE(mt::FileExists(temp));
  char buf[16] = {};
  size_t got = 0;
  r3dReadAllAt(reader, buf, 9, 0, &got);
  EXPECT_EQ(std::string(buf, got), "old bytes");
  r3dFSIO().close(reader);
  EXPECT_EQ(ReadAll(path), "old bytes");
  r = r3dReplaceFile(path.c_str(), temp.c_str(), "new", 3, 0644, false);
  EXPECT_TRUE(r) << "step " << r.failed << ": " << std::strerror(r.error);
  EXPECT_TRUE(r.folderSynced);
  EXPECT_EQ(ReadAll(path), "new");
}

// Positioned writes and reads leave the file position alone, as pwrite and
// pread do: a write at the position after them continues where it was.
TEST(Win32Files, OffsetCallsLeaveTheFilePosition) {
  mt::TempDir dir;
  const std::string path = dir / "f.bin";
  const int fd = r3dCreateFile(path.c_str(), O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(r3dWriteAll(fd, "abc", 3));
  ASSERT_TRUE(r3dWriteAllAt(fd, "XYZ", 3, 10));
  char c = 0;
  ASSERT_TRUE(r3dReadAllAt(fd, &c, 1, 0));
  ASSERT_TRUE(r3dWriteAll(fd, "def", 3));
  // At the end a read gets nothing and says so.
  size_t got = 7;
  char buf[4];
  EXPECT_FALSE(r3dReadAllAt(fd, buf, sizeof(buf), 13, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(r3dFSIO().fsync(fd), 0);
  r3dFSIO().close(fd);
  EXPECT_EQ(ReadAll(path), std::string("abcdef") + std::string(4, '\0') + "XYZ");
}

TEST(Win32Files, MapsABlockAwayFromTheMappingGrain) {
  mt::TempDir dir;
  const std::string path = dir / "v.bin";
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(Write(path, data));
  const int fd = r3dFSOpenVolume(path.c_str(), true, false);
  ASSERT_GE(fd, 0);
  r3dFSFileStat st;
  ASSERT_EQ(r3dFSIO().stat(fd, &st), 0);
  EXPECT_TRUE(st.regular);
  EXPECT_EQ(st.size, data.size());
  r3dFSView view;
  ASSERT_TRUE(r3dFSIO().map(fd, 70001, 50000, &view));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), 50000), data.substr(70001, 50000));
  r3dFSIO().unmap(&view);
  r3dFSIO().close(fd);
  // A folder is no volume.
  EXPECT_EQ(r3dFSOpenVolume(dir.path().c_str(), true, false), R3D_NO_FILE);
}

TEST(Win32Files, ReadOnlyFilesAreRemovedAndMadeWritable) {
  mt::TempDir dir;
  const std::string a = dir / "a.bin", b = dir / "b.bin";
  ASSERT_TRUE(Write(a, "a"));
  ASSERT_TRUE(Write(b, "b"));
  ASSERT_TRUE(SetFileAttributesW(Wide(a).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(Wide(b).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(r3dAccess(a.c_str(), 2), 0);
  EXPECT_TRUE(r3dRemoveFile(a.c_str()));
  EXPECT_FALSE(mt::FileExists(a));
  r3dMakeOwnerWritable(b.c_str());
  EXPECT_EQ(r3dAccess(b.c_str(), 2), 0);
  // A file written without the owner's write bit comes out read-only.
  ASSERT_TRUE(r3dWriteFile((dir / "c.bin").c_str(), "c", 1, 0444, R3D_WRITE_FRESH));
  EXPECT_NE(r3dAccess((dir / "c.bin").c_str(), 2), 0);
}

TEST(Win32Files, OwnFileCheckSeesAReplacedName) {
  mt::TempDir dir;
  const std::string path = dir / "t.tmp";
  const int fd = r3dCreateFile(path.c_str(), O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(r3dIsOwnFile(fd, path.c_str()));
  ASSERT_TRUE(r3dRenameFile(path.c_str(), (dir / "moved").c_str()));
  ASSERT_TRUE(Write(path, "planted"));
  EXPECT_FALSE(r3dIsOwnFile(fd, path.c_str()));
  r3dFSIO().close(fd);
  // Created fresh: what stood at the name is gone, not written through.
  const int again = r3dCreateFile(path.c_str(), O_WRONLY, 0644);
  ASSERT_GE(again, 0);
  r3dFSIO().close(again);
  EXPECT_EQ(ReadAll(path), "");
}

TEST(Win32Files, FreeSpaceOfAFolderAndOfNothing) {
  mt::TempDir dir;
  uint64_t bytes = 0;
  ASSERT_TRUE(r3dFreeDiskSpace(dir.path().c_str(), &bytes));
  EXPECT_GT(bytes, 0u);
  EXPECT_FALSE(r3dFreeDiskSpace((dir / "missing/deeper").c_str(), &bytes));
  EXPECT_FALSE(r3dFreeDiskSpace("", &bytes));
}

TEST(Win32FileLock, OneHolderAtATimeAndPlantsReplaced) {
  mt::TempDir dir;
  const std::string path = dir / "VQ.lock";
  r3dFileLock first, second;
  ASSERT_EQ(first.Take(path.c_str()), r3dFileLock::LOCK_TAKEN);
  EXPECT_EQ(second.Take(path.c_str()), r3dFileLock::LOCK_BUSY);
  // Nobody removes a held lock file from under its holder.
  EXPECT_FALSE(DeleteFileW(Wide(path).c_str()));
  first.Release();
  EXPECT_EQ(second.Take(path.c_str()), r3dFileLock::LOCK_TAKEN);
  second.Release();

  const std::string planted = dir / "planted.lock";
  ASSERT_TRUE(CreateDirectoryW(Wide(planted).c_str(), nullptr));
  EXPECT_EQ(first.Take(planted.c_str()), r3dFileLock::LOCK_TAKEN);
  first.Release();
  r3dFileInfo info;
  ASSERT_TRUE(r3dGetFileInfo(planted.c_str(), &info));
  EXPECT_TRUE(info.regular);

  const std::string full = dir / "full.lock";
  ASSERT_TRUE(r3dMakeFolders(full.c_str(), 0755));
  ASSERT_TRUE(Write(full + "/theirs", "x"));
  EXPECT_EQ(first.Take(full.c_str()), r3dFileLock::LOCK_FAILED);
  EXPECT_EQ(first.Error(), ENOTEMPTY);
  EXPECT_EQ(mt::ReadFile(full + "/theirs"), "x");
}

// Both name spaces: the launcher's and the game's events are Global\ ones.
TEST(Win32NamedEvent, SignalsReachTheHolderOnce) {
  for (const char* space : {"Local\\", "Global\\"}) {
    SCOPED_TRACE(space);
    const std::string name = space + std::string("MorvaneTest_") + std::to_string(GetCurrentProcessId());
    EXPECT_FALSE(r3dNamedEvent::Exists(name.c_str()));
    EXPECT_FALSE(r3dNamedEvent::Signal(name.c_str()));
    r3dNamedEvent holder, other;
    ASSERT_TRUE(holder.Create(name.c_str()));
    EXPECT_FALSE(other.Create(name.c_str()));
    EXPECT_TRUE(r3dNamedEvent::Exists(name.c_str()));
    EXPECT_FALSE(holder.TestSignalled());
    EXPECT_TRUE(r3dNamedEvent::Signal(name.c_str()));
    EXPECT_TRUE(r3dNamedEvent::Signal(name.c_str()));
    EXPECT_TRUE(holder.TestSignalled());
    EXPECT_FALSE(holder.TestSignalled());
    holder.Close();
    EXPECT_FALSE(holder.IsOpen());
    EXPECT_FALSE(holder.TestSignalled());
    EXPECT_FALSE(r3dNamedEvent::Exists(name.c_str()));
    // The name is free again for a restarted launcher.
    EXPECT_TRUE(other.Create(name.c_str()));
  }
}

TEST(Win32Process, PathsUseForwardSlashes) {
  char exe[4096], cwd[4096];
  ASSERT_TRUE(r3dGetExecutablePath(exe, sizeof(exe)));
  ASSERT_TRUE(r3dGetCurrentDir(cwd, sizeof(cwd)));
  const std::string e = exe, c = cwd;
  EXPECT_EQ(e.find('\\'), std::string::npos) << e;
  EXPECT_EQ(c.find('\\'), std::string::npos) << c;
  EXPECT_EQ(e.substr(e.size() - 4), ".exe");
  EXPECT_EQ(e[1], ':');
  char small[4];
  EXPECT_FALSE(r3dGetExecutablePath(small, sizeof(small)));
  EXPECT_STREQ(small, "");
}

// Windows hands a program one command line, which the program splits
// itself: every argument must come out as it went in, whatever blanks,
// quotes, backslashes or letters it holds.
TEST(Win32Process, ArgumentsArriveAsGiven) {
  mt::TempDir dir;
  const std::string helper = HelperPath("test_args_echo.exe");
  const std::string out = dir / "args.txt";
  const std::vector<std::string> args = {
      "plain",     "with blank", "quote\"inside",     "trailing\\", "back\\\\slashes\\\"q",          "",
      "tab\there", "\"",         "\\\\server\\share", "a\\\\ b",    "\xC3\xBCn\xC3\xAF\xE5\x90\x8D",
  };
  std::vector<std::string> all = {out};
  all.insert(all.end(), args.begin(), args.end());
  ASSERT_EQ(r3dSpawnProcess(helper.c_str(), all), 0);
  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(out); }, std::chrono::seconds(120)));
  std::string want;
  for (const std::string& a : args) want += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(mt::ReadFile(out), want);
  // A program that is not there is reported, not started.
  EXPECT_NE(r3dSpawnProcess((dir / "missing.exe").c_str(), {}), 0);
}

// A fault on any thread, and a fatal error, end in the crash report: the
// dump in the user-data folder (a real minidump), the log's lines naming
// it, the "Crash" box (its headless line here).
class Win32CrashReport : public ::testing::TestWithParam<const char*> {};

TEST_P(Win32CrashReport, WritesTheDumpAndTellsWhere) {
  // A per-user folder of this test's own below the user's Local AppData.
  const std::string folder = "MorvaneTest/Crash-" + std::to_string(GetCurrentProcessId()) + "-" + GetParam();
  const std::string data = r3dUserHomeFolder(R3D_USER_DATA);
  ASSERT_FALSE(data.empty());
  ASSERT_EQ(r3dSpawnProcess(HelperPath("test_crasher.exe").c_str(), {GetParam(), folder}), 0);
  std::string log;
  ASSERT_TRUE(mt::WaitUntil(
      [&] {
        log = mt::ReadFile("r3dlog.txt");
        return log.find("Crash: Application crashed.") != std::string::npos;
      },
      std::chrono::seconds(120)))
      << log;
  const std::string dump = data + "/" + folder + "/MiniDump.dmp";
  EXPECT_NE(log.find("Creating minidump!!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Minidump path: " + dump + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Minidump created.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("!!!Crash!!!\nPlease send '" + dump + "' to support@crash.invalid\nThank you.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(mt::ReadFile(dump).substr(0, 4), "MDMP");
  if (std::string(GetParam()) == "fatal") {
    EXPECT_NE(log.find("!!! ERROR: crasher: fatal on purpose\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error!: crasher: fatal on purpose"), std::string::npos) << log;
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::u8path(data + "/" + folder), ec);
}

INSTANTIATE_TEST_SUITE_P(Modes, Win32CrashReport, ::testing::Values("main", "worker", "fatal"));

// The settings live under HKCU\Software\<folder> as the game reads them:
// texts as REG_SZ (UTF-16), counts as REG_QWORD.
class Win32Settings : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, Wide("Software\\" + root_).c_str()); }

  // A key of this test's own: the Wine prefix is shared by the tests.
  const std::string root_ = "MorvaneTest" + std::to_string(GetCurrentProcessId());
  const std::string folder_ = root_ + "/Vendrel";
  const std::wstring key_ = Wide("Software\\" + root_ + "\\Vendrel");

  std::wstring ReadSz(const wchar_t* name) {
    wchar_t buf[256] = {};
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
      return L"<none>";
    return buf;
  }
  bool Exists(const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }
};

TEST_F(Win32Settings, ValuesGoToTheUsersKeyWithTheirTypes) {
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load(folder_.c_str()));
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.FilePath(), "HKEY_CURRENT_USER\\Software\\" + root_ + "\\Vendrel");
  store.SetString("LoginToken", "MTIzOjQ1Ng==");
  store.SetString("UserName", "J\xC3\xBCrgen \xE5\x90\x8D");  // "Jürgen 名"
  store.SetU64("UpdaterTime1", 0x123456789ABCull);
  ASSERT_TRUE(store.Save());

  EXPECT_EQ(ReadSz(L"LoginToken"), L"MTIzOjQ1Ng==");
  EXPECT_EQ(ReadSz(L"UserName"), L"J\u00FCrgen \u540D");
  uint64_t when = 0;
  DWORD size = sizeof(when);
  ASSERT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), L"UpdaterTime1", RRF_RT_REG_QWORD, nullptr, &when, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(when, 0x123456789ABCull);

  r3dSettingsStore again;
  ASSERT_TRUE(again.Load(folder_.c_str()));
  EXPECT_TRUE(again == store);

  // A value dropped from the store leaves the key; another program's value
  // of another type stays.
  const DWORD theirs = 7;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Theirs", REG_DWORD, &theirs, sizeof(theirs)),
            ERROR_SUCCESS);
  ASSERT_TRUE(again.Delete("LoginToken"));
  ASSERT_TRUE(again.Save());
  EXPECT_FALSE(Exists(L"LoginToken"));
  EXPECT_TRUE(Exists(L"UserName"));
  EXPECT_TRUE(Exists(L"Theirs"));
}

TEST_F(Win32Settings, WhatTheRegistryCannotHoldWritesNothing) {
  r3dSettingsStore store;
  ASSERT_TRUE(store.Load(folder_.c_str()));
  store.SetString("UserName", "kept");
  ASSERT_TRUE(store.Save());
  store.SetString("UserName", "changed");
  store.SetString("Broken", std::string("\xFF\xFE", 2));
  EXPECT_FALSE(store.Save());
  EXPECT_EQ(ReadSz(L"UserName"), L"kept");
  EXPECT_FALSE(Exists(L"Broken"));

  r3dSettingsStore bad;
  for (const char* folder : {"", "../Up", "A//B", "A\\B", "A/"}) EXPECT_FALSE(bad.Load(folder)) << folder;
  EXPECT_FALSE(bad.Save());
}

}  // namespace
