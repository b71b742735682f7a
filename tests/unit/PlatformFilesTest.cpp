// Creating files where something may have been planted, the check made
// before a temporary file is renamed into place, files read and written
// whole, folders, and the process's end and stop signals.
#include "TestSupport.h"
#include "r3dFSIO.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Exercises file creation, locking, whole-file reads and writes, folder making and signal handling
// against real temporary folders. Failures that a real disk will not produce on demand come from
// replacing entries in the call table that r3dFSIO() returns. That table is shared by the whole
// process, so a test installs its fault, makes the call, and puts the real calls back with
// r3dFSResetIO or a RealCallsAfter object. The checks then look at the disk as well as at the
// result: what was there before, what is left over, and which error was reported.
bool IsRegular(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Whatever stands at "f", the new bytes must end up in a regular file of that name. A link there
// is replaced, not followed, so its target neither changes nor comes into being.
TEST(CreateFile, NeverWritesThroughWhatIsInThePlace) {
  struct Case {
    const char* what;
    // An ASSERT inside one of these lambdas leaves only the lambda; the test itself goes on with
    // the plant incomplete.
    std::function<void(const mt::TempDir&)> plant;
  } cases[] = {
      {"nothing there", [](const mt::TempDir&) {}},
      {"an old file", [](const mt::TempDir& d) { mt::WriteFile(d / "f", "old bytes"); }},
      {"a link to a file outside",
       [](const mt::TempDir& d) {
         mt::WriteFile(d / "outside", "not yours");
         ASSERT_EQ(symlink((d / "outside").c_str(), (d / "f").c_str()), 0);
       }},
      {"a link to nowhere",
       [](const mt::TempDir& d) { ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "f").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mt::TempDir dir;
    c.plant(dir);
    const int fd = r3dCreateFile((dir / "f").c_str(), O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, "new", 3), 3);
    // Asked while the descriptor is still open, as the check compares the open file with what the
    // path now names.
    EXPECT_TRUE(r3dIsOwnFile(fd, (dir / "f").c_str()));
    close(fd);
    EXPECT_TRUE(IsRegular(dir / "f"));
    EXPECT_EQ(mt::ReadFile(dir / "f"), "new");
    // Only the case with a link to an existing file plants "outside"; in the others there is
    // nothing to compare.
    if (mt::FileExists(dir / "outside")) {
      EXPECT_EQ(mt::ReadFile(dir / "outside"), "not yours");
    }
    // Opening through the dangling link would have created its target here.
    EXPECT_FALSE(mt::FileExists(dir / "nowhere"));
  }
}

// A folder cannot be replaced by a file, so creation reports -1 and the folder must survive the
// attempt.
TEST(CreateFile, AFolderInThePlaceIsKeptAndFails) {
  mt::TempDir dir;
  ASSERT_EQ(mkdir((dir / "f").c_str(), 0755), 0);
  EXPECT_EQ(r3dCreateFile((dir / "f").c_str(), O_WRONLY, 0600), -1);
  struct stat st = {};
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(CreateFile, AFileSwappedAfterCreationIsNotOurs) {
  mt::TempDir dir;
  const std::string temp = dir / "f.tmp";
  const int fd = r3dCreateFile(temp.c_str(), O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Replaced by a link to a file elsewhere, then by another regular file.
  mt::WriteFile(dir / "elsewhere", "x");
  // The descriptor stays open across both swaps. That keeps the unlinked file's inode in use, so
  // the replacement cannot be given the same inode number and pass for the original.
  ASSERT_EQ(unlink(temp.c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), temp.c_str()), 0);
  EXPECT_FALSE(r3dIsOwnFile(fd, temp.c_str()));
  ASSERT_EQ(unlink(temp.c_str()), 0);
  mt::WriteFile(temp, "someone else's");
  EXPECT_FALSE(r3dIsOwnFile(fd, temp.c_str()));
  close(fd);
}

// The lock path starts out as a link. Taking the lock must put a regular file there and leave the
// link's target untouched; after that a second holder is refused until the first lets go.
TEST(FileLock, OneHolderAtATimeAndALinkIsNotFollowed) {
  mt::TempDir dir;
  const std::string path = dir / "VQ.lock";
  mt::WriteFile(dir / "outside", "keep");
  ASSERT_EQ(symlink((dir / "outside").c_str(), path.c_str()), 0);
  r3dFileLock first, second;
  ASSERT_EQ(first.Take(path.c_str()), r3dFileLock::LOCK_TAKEN);
  EXPECT_TRUE(IsRegular(path));
  EXPECT_EQ(mt::ReadFile(dir / "outside"), "keep");
  // Another open of the file, as another process would make.
  EXPECT_EQ(second.Take(path.c_str()), r3dFileLock::LOCK_BUSY);
  // A refused Take leaves the object without the lock, and the same object can try again after the
  // release.
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  EXPECT_EQ(second.Take(path.c_str()), r3dFileLock::LOCK_TAKEN);
}

namespace {

// lstat reports a link's own mode, not its target's. A path that cannot be looked at gives 0,
// which no expected mode in these tests equals.
mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The file system's call table back to the real calls at the end of a test.
struct RealCallsAfter {
  // Done in a destructor because a failing ASSERT returns from the test early; a fault left in the
  // table would carry over into the tests that follow.
  ~RealCallsAfter() { r3dFSResetIO(); }
};

}  // namespace

// Each row breaks one stage of the replacement: create, write, sync, rename. Whichever fails, the
// old file must be intact and the temporary one gone. A failed sync counts as the WRITE step,
// since the bytes cannot be relied on until it succeeds.
TEST(WholeFiles, ReplaceKeepsTheOldFileWhenAStepFails) {
  struct Fault {
    const char* what;
    r3dWriteResult::Step step;
    // A plain function pointer, so the lambdas stored here cannot capture; the same holds for the
    // calls they put into the table.
    void (*install)();
  } faults[] = {
      {"no temporary file", r3dWriteResult::CREATE,
       [] {
         r3dFSIO().open = [](const char*, int, mode_t) {
           errno = ENOSPC;
           return -1;
         };
       }},
      {"disk full", r3dWriteResult::WRITE,
       [] {
         r3dFSIO().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       }},
      {"failed sync", r3dWriteResult::WRITE,
       [] {
         r3dFSIO().fsync = [](int) {
           errno = EIO;
           return -1;
         };
       }},
      {"failed rename", r3dWriteResult::RENAME,
       [] {
         r3dFSIO().rename = [](const char*, const char*) {
           errno = EXDEV;
           return -1;
         };
       }},
  };
  RealCallsAfter reset;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    mt::TempDir dir;
    mt::WriteFile(dir / "f", "old");
    f.install();
    const r3dWriteResult r =
        r3dReplaceFile((dir / "f").c_str(), (dir / "f.tmp").c_str(), "new", 3, 0644, false);
    // The real calls come back before the next round, so only one fault is in force at a time.
    r3dFSResetIO();
    EXPECT_FALSE(r);
    EXPECT_EQ(r.failed, f.step);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(mt::ReadFile(dir / "f"), "old");
    EXPECT_FALSE(mt::FileExists(dir / "f.tmp"));
  }
}

TEST(WholeFiles, ReplaceWritesSyncsRenamesAndSyncsTheFolder) {
  // Static because the replacement calls below cannot capture a local variable.
  static std::vector<std::string>* steps = new std::vector<std::string>;
  RealCallsAfter reset;
  mt::TempDir dir;
  mt::WriteFile(dir / "f", "old");
  // Each replacement notes its name and then does the real work, so the order can be checked and
  // the files still change on disk.
  r3dFSIO().fsync = [](int fd) {
    steps->push_back("sync file");
    return ::fsync(fd);
  };
  r3dFSIO().syncFolderOf = [](const char* path) {
    steps->push_back("sync folder");
    return r3dFSReal::SyncFolderOf(path);
  };
  r3dFSIO().rename = [](const char* from, const char* to) {
    steps->push_back("rename");
    return ::rename(from, to);
  };
  // A umask of 077 separates the two modes of working. With the last argument true, 0755 is set
  // exactly; with false, 0644 passes through the mask and becomes 0600. The old mask is restored
  // before the first ASSERT, which could otherwise return with it still in place.
  const mode_t old = umask(077);
  const r3dWriteResult exact =
      r3dReplaceFile((dir / "f").c_str(), (dir / "f.tmp").c_str(), "new", 3, 0755, true);
  const r3dWriteResult filtered =
      r3dReplaceFile((dir / "g").c_str(), (dir / "g.tmp").c_str(), "", 0, 0644, false);
  umask(old);
  ASSERT_TRUE(exact);
  ASSERT_TRUE(filtered);
  EXPECT_TRUE(exact.folderSynced);
  EXPECT_EQ(mt::ReadFile(dir / "f"), "new");
  EXPECT_EQ(ModeOf(dir / "f"), 0755u);  // a run bit survives the umask
  EXPECT_EQ(ModeOf(dir / "g"), 0600u);
  EXPECT_FALSE(mt::FileExists(dir / "f.tmp"));
  ASSERT_GE(steps->size(), 3u);
  // Only the first three steps are compared, because the second replacement adds its own to the
  // same list. Syncing the file before the rename keeps the name from pointing at unwritten data,
  // and syncing the folder afterwards makes the rename itself last.
  EXPECT_EQ(std::vector<std::string>(steps->begin(), steps->begin() + 3),
            (std::vector<std::string>{"sync file", "rename", "sync folder"}));

  // A folder that cannot be synced leaves the file replaced and says so.
  r3dFSIO().syncFolderOf = [](const char*) {
    errno = EIO;
    return -1;
  };
  const r3dWriteResult unsynced =
      r3dReplaceFile((dir / "f").c_str(), (dir / "f.tmp").c_str(), "newer", 5, 0644, false);
  // Success and a nonzero error occur together here: the rename has already happened, so a caller
  // has to look at folderSynced to learn that it may not outlast a crash.
  EXPECT_TRUE(unsynced);
  EXPECT_FALSE(unsynced.folderSynced);
  EXPECT_EQ(unsynced.error, EIO);
  EXPECT_EQ(mt::ReadFile(dir / "f"), "newer");
}

TEST(WholeFiles, WriteAllGoesOnAfterShortAndInterruptedWrites) {
  RealCallsAfter reset;
  static int calls = 0;
  // Every third call is interrupted and the others take two bytes at most. The 25 bytes of text
  // therefore need 13 successful writes, more than the 25 / 2 = 12 tested below, which shows that
  // the writer went through this replacement and kept going.
  r3dFSIO().write = [](int fd, const void* p, size_t n) -> ssize_t {
    if (++calls % 3 == 0) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, p, n < 2 ? n : 2);
  };
  mt::TempDir dir;
  const std::string text = "seven bytes and some more";
  EXPECT_TRUE(r3dWriteFile((dir / "f").c_str(), text.data(), text.size(), 0644, R3D_WRITE_FRESH));
  EXPECT_EQ(mt::ReadFile(dir / "f"), text);
  EXPECT_GT(calls, static_cast<int>(text.size() / 2));

  // A write that takes nothing fails as a full disk, and the partial file goes.
  r3dFSIO().write = [](int, const void*, size_t) -> ssize_t { return 0; };
  const r3dWriteResult r = r3dWriteFile((dir / "g").c_str(), "x", 1, 0644, R3D_WRITE_FRESH);
  // A write that returns 0 sets no errno, so ENOSPC has to be supplied by the writer itself;
  // retrying instead would loop forever.
  EXPECT_EQ(r.failed, r3dWriteResult::WRITE);
  EXPECT_EQ(r.error, ENOSPC);
  EXPECT_FALSE(mt::FileExists(dir / "g"));
}

TEST(WholeFiles, WritingIntoAnExistingFileNeverFollowsALink) {
  mt::TempDir dir;
  mt::WriteFile(dir / "outside", "keep");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "f").c_str()), 0);
  // Writing into an existing file has to open what is there, so a link is refused at the CREATE
  // step. A fresh write can replace the link and succeeds.
  EXPECT_EQ(r3dWriteFile((dir / "f").c_str(), "new", 3, 0755, R3D_WRITE_INTO_EXISTING).failed,
            r3dWriteResult::CREATE);
  EXPECT_EQ(mt::ReadFile(dir / "outside"), "keep");
  // A fresh write takes the link's place instead.
  EXPECT_TRUE(r3dWriteFile((dir / "f").c_str(), "new", 3, 0755, R3D_WRITE_FRESH));
  EXPECT_TRUE(IsRegular(dir / "f"));
  EXPECT_EQ(ModeOf(dir / "f"), 0755u);
  EXPECT_EQ(mt::ReadFile(dir / "outside"), "keep");
  // Written into: a longer file is cut to the new bytes.
  mt::WriteFile(dir / "g", "a much longer old text");
  EXPECT_TRUE(r3dWriteFile((dir / "g").c_str(), "new", 3, 0644, R3D_WRITE_INTO_EXISTING));
  EXPECT_EQ(mt::ReadFile(dir / "g"), "new");
}

TEST(WholeFiles, ReadWholeFileAndItsLimits) {
  mt::TempDir dir;
  mt::WriteFile(dir / "f", "twelve bytes");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    // The limit is inclusive: the 12-byte file passes with 12 and fails with EFBIG at 11, so an
    // oversized file is refused, not cut short.
    size_t max;
    bool ok;
    int error;
    const char* text;
  } cases[] = {
      {dir / "f", SIZE_MAX, true, 0, "twelve bytes"},
      {dir / "f", 12, true, 0, "twelve bytes"},
      {dir / "f", 11, false, EFBIG, ""},
      {dir / "missing", SIZE_MAX, false, ENOENT, ""},
      {dir / "folder", SIZE_MAX, false, EINVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " max " + std::to_string(c.max));
    std::string out = "stale";
    // Cleared so that a value left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(r3dReadWholeFile(c.path.c_str(), &out, c.max), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.text);
    } else {
      EXPECT_EQ(errno, c.error);
    }
  }
  char head[4] = {};
  // Returns the number of bytes read and adds no terminator, so the text is built with an explicit
  // length. A file that cannot be opened gives 0.
  EXPECT_EQ(r3dReadFileStart((dir / "f").c_str(), head, sizeof(head)), 4u);
  EXPECT_EQ(std::string(head, 4), "twel");
  EXPECT_EQ(r3dReadFileStart((dir / "missing").c_str(), head, sizeof(head)), 0u);
}

namespace {
// Handles the readers opened and closed, to find one left open on a way out.
int gReadOpens = 0;
int gReadCloses = 0;
// Only successful opens are counted, because a failed one leaves nothing to close.
r3dFileHandle CountedOpenForReading(const char* path) {
  const r3dFileHandle fd = r3dFSReal::OpenForReading(path);
  if (fd != R3D_NO_FILE) ++gReadOpens;
  return fd;
}
// Counts every close, even one that fails, so closing twice would upset the balance as much as not
// closing.
int CountedClose(r3dFileHandle fd) {
  ++gReadCloses;
  return r3dFSReal::Close(fd);
}
}  // namespace

// Each fault hits a later point: the open, the look at the open file, the read. Both readers must
// fail, r3dReadWholeFile with the errno of the call that broke, and every handle opened on the way
// must be closed.
TEST(WholeFiles, ReadersFailWithTheCallTableAndCloseWhatTheyOpened) {
  struct Fault {
    const char* what;
    int error;
    void (*install)();
  } faults[] = {
      {"the open", EACCES,
       [] {
         r3dFSIO().openForReading = [](const char*) {
           errno = EACCES;
           return R3D_NO_FILE;
         };
       }},
      {"the look at the open file", EIO,
       [] {
         r3dFSIO().stat = [](r3dFileHandle, r3dFSFileStat*) {
           errno = EIO;
           return -1;
         };
       }},
      {"a read", EIO,
       [] {
         r3dFSIO().read = [](r3dFileHandle, void*, size_t) -> ssize_t {
           errno = EIO;
           return -1;
         };
         // Both read and pread fail, so the case holds whichever of the two a reader uses.
         r3dFSIO().pread = [](r3dFileHandle, void*, size_t, off_t) -> ssize_t {
           errno = EIO;
           return -1;
         };
       }},
  };
  RealCallsAfter reset;
  mt::TempDir dir;
  const std::string path = dir / "f";
  mt::WriteFile(path, "twelve bytes");
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    f.install();
    r3dFSIO().close = CountedClose;
    // The counting open goes in only where the fault left the real one in place; otherwise it
    // would overwrite the failing open. In that row nothing opens, and both counts stay 0.
    if (r3dFSIO().openForReading == r3dFSReal::OpenForReading)
      r3dFSIO().openForReading = CountedOpenForReading;
    gReadOpens = gReadCloses = 0;
    std::string out = "stale";
    errno = 0;
    EXPECT_FALSE(r3dReadWholeFile(path.c_str(), &out));
    EXPECT_EQ(errno, f.error);
    char head[4] = {};
    EXPECT_EQ(r3dReadFileStart(path.c_str(), head, sizeof(head)), 0u);
    r3dFSResetIO();
    // The counts cover both readers together, so a handle leaked by either shows up here.
    EXPECT_EQ(gReadCloses, gReadOpens);
  }
  // The real calls read it again.
  std::string out;
  EXPECT_TRUE(r3dReadWholeFile(path.c_str(), &out));
  EXPECT_EQ(out, "twelve bytes");
}

TEST(WholeFiles, MakeFoldersAndWhatStandsInTheWay) {
  mt::TempDir dir;
  // Doubled and trailing slashes must not produce empty folder names: the result is a/b/c.
  EXPECT_TRUE(r3dMakeFolders((dir / "a/b//c/").c_str(), 0700));
  // Only the owner's bits are compared, so a set-group-ID bit inherited from the parent folder
  // does not matter.
  EXPECT_EQ(ModeOf(dir / "a/b/c") & 0700, 0700u);
  EXPECT_TRUE(r3dMakeFolders((dir / "a/b").c_str(), 0700));  // already there
  // Makes the folders leading to the file but not the last component, which is why file.dat must
  // not exist afterwards.
  EXPECT_TRUE(r3dMakePathDirs((dir / "x/y/file.dat").c_str()));
  r3dFileInfo info;
  ASSERT_TRUE(r3dGetFileInfo((dir / "x/y").c_str(), &info));
  EXPECT_TRUE(info.folder);
  EXPECT_FALSE(mt::FileExists(dir / "x/y/file.dat"));

  mt::WriteFile(dir / "plain", "x");
  std::string part;
  EXPECT_FALSE(r3dMakeFolders((dir / "plain/sub").c_str(), 0755, &part));
  EXPECT_EQ(errno, ENOTDIR);
  // The reported part is the component that stopped the work, "plain", not the whole path that was
  // asked for.
  EXPECT_EQ(part, dir / "plain");
  EXPECT_FALSE(r3dMakePathDirs((dir / "plain/sub/file.dat").c_str()));
}

TEST(WholeFiles, FoldersAndLooksFailWithTheCallTable) {
  RealCallsAfter reset;
  mt::TempDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  // Folders that are there answer as the system does; no new one can be made.
  r3dFSIO().makeFolder = [](const char* path, r3dFileMode) {
    // EEXIST and EACCES must be told apart: the first lets the walk move on to the next component,
    // the second ends it. So "a" is passed and "a/b" is the part reported.
    errno = access(path, F_OK) == 0 ? EEXIST : EACCES;
    return -1;
  };
  std::string part;
  // The folder that is there already is passed; the first one to make fails.
  EXPECT_FALSE(r3dMakeFolders((dir / "a/b/c").c_str(), 0700, &part));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(part, dir / "a/b");
  EXPECT_FALSE(mt::FileExists(dir / "a/b"));

  // Takes out the makeFolder fault, so the real call meets the existing folder and only the look
  // at it fails.
  r3dFSResetIO();
  r3dFSIO().statPath = [](const char*, r3dFSFileStat*) {
    errno = EIO;
    return -1;
  };
  r3dFileInfo info;
  EXPECT_FALSE(r3dGetFileInfo((dir / "a").c_str(), &info));
  EXPECT_EQ(errno, EIO);
  // A folder whose look fails is not taken for one that is there.
  EXPECT_FALSE(r3dMakeFolders((dir / "a").c_str(), 0700, &part));
  // The failed look's EIO is not passed on here; the caller gets ENOTDIR, as for a plain file in
  // the way.
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(ProcessEnd, StopSignalsAreRememberedAndABrokenPipeFailsAWrite) {
  // The statement runs in a child process, so the signal handlers, the ignored SIGPIPE and the
  // exit do not touch the test runner. Code 7 requires that no stop was seen before the signals
  // were raised, that one was seen after, and that the write to a pipe without a reader failed
  // with EPIPE. A signal that killed the child would not count as exiting with a code.
  EXPECT_EXIT(
      {
        r3dCatchStopSignals();
        r3dIgnoreBrokenPipe();
        bool seen = !r3dStopSignalReceived();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) raise(sig);
        seen = seen && r3dStopSignalReceived();
        int fds[2];
        bool broken = pipe(fds) == 0 && close(fds[0]) == 0 && write(fds[1], "x", 1) < 0 && errno == EPIPE;
        r3dExitNow(seen && broken ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}
