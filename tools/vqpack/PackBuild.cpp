// Files are read, checksummed and compressed by a few worker threads, a
// bounded window ahead of the main thread, which alone touches the archives
// and adds the blocks strictly in name order. A large file is deflated in
// parts of a fixed size that every idle worker helps with, so one big pack
// does not keep a single core busy long after the rest is done. The output
// therefore does not depend on the number of threads or their timing, and
// memory stays within the window's files and a few big ones, never the size
// of the whole build.
#include "PackBuild.h"

#include "ArchiveNames.h"
#include "BuildDescriptor.h"
#include "CliArgs.h"
#include "FolderWalk.h"
#include "InstallNames.h"
#include "NamePattern.h"
#include "ProgressLine.h"
#include "ToolFiles.h"
#include "UpdaterDescriptors.h"
#include "r3d.h"
#include "r3dArchivePath.h"
#include "r3dFSCompress.h"
#include "r3dFSIO.h"
#include "r3dFile.h"
#include "r3dFileSystem.h"
#include "r3dPlatform.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct BuildFile {
  WalkedFile walked;
  std::string name;  // archive name
  uint32_t flags = 0;
  bool inIncrement = false;  // decided once its CRC-32 is known
};

// One file made ready by a worker: the stored bytes and their entry fields.
struct PackedBlock {
  bool ready = false;
  std::string error;
  uint8_t method = 0;
  uint32_t crc = 0;
  std::string stored;
};

class Packer {
 public:
  // Input bytes the workers may hold ahead of the main thread: 256 MiB, or
  // two of the largest file so that big files still compress side by side.
  // Big files started beyond the window have a budget of the same size of
  // their own, and the file the main thread waits for always starts, so the
  // peak is about twice (2 x budget + largest file), whatever the size of the
  // whole build.
  static uint64_t Budget(const std::vector<BuildFile>& files) {
    uint64_t largest = 0;
    for (const BuildFile& f : files) largest = std::max(largest, f.walked.size);
    return std::max<uint64_t>(256ull << 20, 2 * largest);
  }

  Packer(const std::vector<BuildFile>& files, unsigned jobs)
      : files_(files),
        slots_(files.size()),
        window_(jobs * 64),
        budget_(Budget(files)),
        bigFirst_(BigFirst(files)),
        started_(files.size(), false),
        early_(files.size(), false) {
    for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Packer() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Waits for file `i` (taken in order 0, 1, ...) and hands it over.
  PackedBlock Take(size_t i) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return slots_[i].ready; });
    PackedBlock out = std::move(slots_[i]);
    slots_[i] = PackedBlock{};
    consumed_ = i + 1;
    Held(i) -= out.stored.size();
    cv_.notify_all();
    return out;
  }

 private:
  // The file a worker should start now, or npos: the one the main thread
  // waits for, else the larger of the largest not yet started within the
  // window that fits the budget and the largest big file beyond the window
  // that fits the early budget. Big files thus start at once instead of
  // holding up the end when their names sort late; the early budget is
  // apart so that their stored bytes, held until their turn, never stall the
  // window.
  size_t Pick() const {
    if (consumed_ < files_.size() && !started_[consumed_]) return consumed_;
    size_t end = std::min(files_.size(), consumed_ + window_);
    size_t best = std::string::npos;
    for (size_t i = consumed_; i < end; ++i) {
      if (started_[i]) continue;
      uint64_t size = files_[i].walked.size;
      if (inFlight_ + size <= budget_ && (best == std::string::npos || size > files_[best].walked.size))
        best = i;
    }
    for (size_t i : bigFirst_) {
      if (started_[i] || i < end) continue;
      const uint64_t size = files_[i].walked.size;
      if (earlyHeld_ + size <= budget_ && (best == std::string::npos || size > files_[best].walked.size))
        return i;
      break;  // largest first: a smaller one does not overtake it
    }
    return best;
  }

  // Files big enough to start beyond the window, largest first (name order
  // among equals).
  static std::vector<size_t> BigFirst(const std::vector<BuildFile>& files) {
    std::vector<size_t> big;
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].walked.size >= kEarlyStart) big.push_back(i);
    std::stable_sort(big.begin(), big.end(),
                     [&](size_t a, size_t b) { return files[a].walked.size > files[b].walked.size; });
    return big;
  }

  // A large file being deflated in parts: its owner and any idle worker
  // take the next part; the owner joins them once all are done.
  struct PartJob {
    const uint8_t* data;
    size_t size;
    std::vector<r3dZPart> parts;
    size_t next = 0;  // first part not yet taken
    size_t done = 0;
    bool failed = false;
  };

  // A job with a part left to take, or null. Parts of a file already read
  // come before a new file: they end sooner and hold no more memory.
  PartJob* OpenJob() {
    for (PartJob& j : jobs_)
      if (j.next < j.parts.size()) return &j;
    return nullptr;
  }

  // Deflates part `index` of `job`; called without the lock.
  void RunPart(PartJob& job, size_t index) {
    const bool ok = r3dZCompressPart(job.data, job.size, index, job.parts[index]);
    {
      std::lock_guard<std::mutex> g(m_);
      job.failed = job.failed || !ok;
      ++job.done;
    }
    cv_.notify_all();
  }

  void Work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return stop_ || OpenJob() || Pick() != std::string::npos; });
        if (stop_) return;
        if (PartJob* job = OpenJob()) {
          const size_t part = job->next++;
          g.unlock();
          RunPart(*job, part);
          continue;
        }
        i = Pick();
        started_[i] = true;
        early_[i] = i >= consumed_ + window_;
        Held(i) += files_[i].walked.size;
      }
      PackedBlock b = Pack(files_[i]);
      {
        std::lock_guard<std::mutex> g(m_);
        // A finished block waiting for its turn holds only its stored bytes.
        Held(i) = Held(i) - files_[i].walked.size + b.stored.size();
        b.ready = true;
        slots_[i] = std::move(b);
      }
      cv_.notify_all();
    }
  }

  // The whole of `data` as one zlib stream: in parts when it has more than
  // two, else in one call.
  bool Compress(const std::string& data, uint8_t** z, size_t* zsize) {
    const size_t parts = r3dZPartCount(data.size());
    if (parts <= 2) return r3dZCompress(data.data(), data.size(), z, zsize);
    std::unique_lock<std::mutex> g(m_);
    jobs_.push_back(
        PartJob{reinterpret_cast<const uint8_t*>(data.data()), data.size(), std::vector<r3dZPart>(parts)});
    PartJob& job = jobs_.back();
    cv_.notify_all();
    while (job.next < parts) {
      const size_t part = job.next++;
      g.unlock();
      RunPart(job, part);
      g.lock();
    }
    cv_.wait(g, [&] { return job.done == parts; });
    const bool ok = !job.failed && r3dZJoinParts(job.parts, z, zsize);
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
      if (&*it == &job) {
        jobs_.erase(it);
        break;
      }
    return ok;
  }

  PackedBlock Pack(const BuildFile& f) {
    PackedBlock b;
    std::string data;
    if (!ReadWholeFile(f.walked.fullPath, f.walked.size, data, b.error)) return b;
    b.crc = r3dCRC32(data.data(), data.size());
    uint8_t* z = nullptr;
    size_t zsize = 0;
    const bool compressed = !data.empty() && Compress(data, &z, &zsize);
    const std::unique_ptr<uint8_t[]> packed(z);
    if (compressed && zsize < data.size()) {
      b.method = FS_METHOD_ZLIB;
      b.stored.assign(reinterpret_cast<const char*>(packed.get()), zsize);
    } else {
      b.method = FS_METHOD_STORED;
      b.stored = std::move(data);
    }
    return b;
  }

  // The budget file `i` counts against.
  uint64_t& Held(size_t i) { return early_[i] ? earlyHeld_ : inFlight_; }

  static constexpr uint64_t kEarlyStart = 4 << 20;

  const std::vector<BuildFile>& files_;
  std::vector<PackedBlock> slots_;
  const size_t window_;
  const uint64_t budget_;
  const std::vector<size_t> bigFirst_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<bool> started_;
  std::vector<bool> early_;  // started beyond the window
  size_t consumed_ = 0;
  uint64_t inFlight_ = 0;   // input bytes being packed + stored bytes not yet taken
  uint64_t earlyHeld_ = 0;  // the same for the files started beyond the window
  bool stop_ = false;
  std::list<PartJob> jobs_;  // files being deflated in parts, oldest first
  std::vector<std::thread> workers_;
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "vqpack: %s\n", why.c_str());
  return TOOL_EXIT_FAILURE;
}

std::string BasePath(const std::string& dir, const std::string& baseName) { return dir + "/" + baseName; }

// The same folder named twice (as another path, a link)?
bool SameFolder(const std::string& a, const std::string& b) { return r3dSameFile(a.c_str(), b.c_str()); }

// Is folder `inner` (existing) `outer` itself or below it?
bool Inside(const std::string& inner, const std::string& outer) {
  std::string a, b;
  if (!r3dResolvePath(inner.c_str(), &a) || !r3dResolvePath(outer.c_str(), &b)) return false;
  const size_t n = b.size();
  // A root ("/", "C:/") ends in its separator.
  return a.compare(0, n, b) == 0 && (a.size() == n || a[n] == '/' || (n > 0 && b[n - 1] == '/'));
}

// Checks a name the way both ends will see it: the archive looks it up after
// normalising, and the launcher maps it to a path under the install folder.
bool CheckName(const std::string& relPath, std::string& name, std::string& why) {
  if (!ToArchiveName(relPath, name, why)) return false;
  char normal[R3D_FS_MAX_KEY + 1];
  if (!r3dNormalizePath(name.c_str(), normal) || name != normal) {
    why = "name is not in the archive's normal form";
    return false;
  }
  char path[4096];
  if (!r3dArchiveNameToPath(name.c_str(), name.size() + 1, "", path, sizeof(path))) {
    why = "the launcher would refuse to install this name";
    return false;
  }
  if (IsLauncherOwnedName(name.c_str())) {
    why = "the launcher keeps a file of its own under this name in the install folder";
    return false;
  }
  return true;
}

// ---- Publishing beside a live build -----------------------------------------
//
// The output folder may be the one a web server serves: launchers read
// vq.xml, then "<base>_00.bin" whole, then blocks by range from the volumes,
// all under fixed names, and a launcher part way through an update keeps
// fetching blocks of the list it loaded. So nothing the live list names is
// touched until the new build is whole on disk:
//  1. The new blocks go into volume numbers the live list does not use (the
//     format lets any entry name any of the 64 volumes); a folder without a
//     build gets 01, 02, ... as ever. Volume files no live list names are
//     leftovers (of the build before the live one, or of a publish that was
//     cut off) and are removed first.
//  2. The volumes are synced, the lists and vq.xml are written under
//     temporary names ("<name>.tmp") and synced.
//  3. The switch: the incremental list, the full list and vq.xml last, each
//     renamed into place, with SIGINT, SIGTERM, SIGHUP and SIGQUIT held back
//     meanwhile. The full list's rename is the moment the folder changes
//     from one whole build to the other; the old volumes stay, so a launcher
//     that loaded the old list finishes its update, and the next publish
//     removes them.
// vq.xml comes last because a launcher stamps the version vq.xml gave it: an
// old version over the new files (a launcher that read vq.xml just before
// the switch and the list just after) is corrected at its next start, when
// vq.xml names the new version; a new version over old files never would be.
// A publish that fails (a full disk) removes what it made; one killed
// before the switch leaves its leftovers to the next run. Either way the
// live build stays as it was. The price: two builds on disk until the next
// publish, and the new build must fit into the volume numbers left free.

// Files this run has made that no live list names: removed when the run
// fails, also from the fatal handler (a failed block write is fatal in the
// archive code).
// Each is kept with the base of its archive ("" for vq.xml): once a list is
// renamed into place, its archive's files are live and stay.
struct MadeFile {
  std::string base, path;
};
std::vector<MadeFile> gMadeFiles;

void RemoveMadeFiles() {
  for (const MadeFile& f : gMadeFiles) unlink(f.path.c_str());
  gMadeFiles.clear();
}

void KeepMadeFiles(const std::string& base) {
  gMadeFiles.erase(
      std::remove_if(gMadeFiles.begin(), gMadeFiles.end(), [&](const MadeFile& f) { return f.base == base; }),
      gMadeFiles.end());
}

std::string ArchiveFileName(const std::string& base, int number) {
  char name[4096];
  r3dFSFormatFileName(name, sizeof(name), base.c_str(), number);
  return name;
}

// The volumes the list at `base` names; none when there is no list. A list
// that does not load is no build a launcher could use: its volumes are not
// kept (a warning says so).
bool ReadLiveVolumes(const std::string& base, std::bitset<R3D_FS_MAX_VOLUMES>& live, std::string& why) {
  live.reset();
  const std::string list = ArchiveFileName(base, 0);
  // A link in the list's place is no list, wherever it leads.
  const bool link = r3dIsSymbolicLink(list.c_str());
  r3dFileInfo info;
  if (!link && !r3dGetFileInfo(list.c_str(), &info)) {
    if (errno == ENOENT) return true;
    why = "cannot look at " + list + ": " + std::strerror(errno);
    return false;
  }
  const bool regular = !link && info.regular;
  std::string image;
  if (!regular || !r3dReadWholeFile(list.c_str(), &image)) {
    why = "cannot read " + list + ": " + std::strerror(regular ? errno : EINVAL);
    return false;
  }
  r3dFileSystem fs;
  if (!fs.LoadFileList(image.data(), image.size(), list.c_str())) {
    std::fprintf(stderr, "vqpack: warning: %s is no valid file list; it is replaced\n", list.c_str());
    return true;
  }
  for (const auto& fe : fs.files_)
    if (fe->volume < R3D_FS_MAX_VOLUMES) live.set(fe->volume);
  return true;
}

// Removes the files of `base` that neither the live list names nor are the
// list itself: old volumes and staged files of an earlier run.
bool RemoveLeftovers(const std::string& base, const std::bitset<R3D_FS_MAX_VOLUMES>& live, std::string& why) {
  std::vector<std::string> names = {ArchiveFileName(base, 0) + ".tmp"};
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v)
    if (!live.test(v)) names.push_back(ArchiveFileName(base, v + 1));
  for (const std::string& name : names) {
    r3dFileInfo info;
    const bool there = r3dIsSymbolicLink(name.c_str()) || r3dGetFileInfo(name.c_str(), &info);
    if (there && !r3dRemoveFile(name.c_str())) {
      why = "cannot remove " + name + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// A new archive for `base`, beside the live build there: its blocks go only
// into volumes the live list leaves free.
bool StartArchive(r3dFileSystem& fs, const std::string& base, uint64_t volumeSize, uint32_t buildVersion,
                  std::string& why) {
  if (base.size() + 8 > sizeof(fs.baseName_)) {
    why = "path too long for an archive: " + base;
    return false;
  }
  std::bitset<R3D_FS_MAX_VOLUMES> live;
  if (!ReadLiveVolumes(base, live, why) || !RemoveLeftovers(base, live, why)) return false;
  std::snprintf(fs.baseName_, sizeof(fs.baseName_), "%s", base.c_str());
  fs.maxVolumeSize_ = volumeSize;
  fs.buildVersion_ = buildVersion;
  // A volume counted as full takes no block.
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) {
    if (live.test(v))
      fs.volumeUsed_[v] = volumeSize;
    else
      gMadeFiles.push_back({base, ArchiveFileName(base, v + 1)});
  }
  return true;
}

// The volumes the entries of `fs` use.
std::bitset<R3D_FS_MAX_VOLUMES> UsedVolumes(const r3dFileSystem& fs) {
  std::bitset<R3D_FS_MAX_VOLUMES> used;
  for (const auto& fe : fs.files_)
    if (fe->volume < R3D_FS_MAX_VOLUMES) used.set(fe->volume);
  return used;
}

// Step 2 for one archive: its volumes reach the disk (and their names the
// folder), then its list goes to "<list>.tmp", synced. The rename is the
// switch's.
bool StageList(r3dFileSystem& fs, std::string& why) {
  fs.CloseVolumes();
  const std::bitset<R3D_FS_MAX_VOLUMES> used = UsedVolumes(fs);
  for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v)
    if (used.test(v) && !SyncFile(ArchiveFileName(fs.baseName_, v + 1), false, why)) return false;
  const std::string list = ArchiveFileName(fs.baseName_, 0);
  if (!r3dSyncFolderOf(list.c_str())) {
    why = "cannot sync the folder of " + list + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  if (!r3dCollectStream(&bytes, [&fs](FILE* f) { return fs.WriteFileList(f); })) {
    why = "cannot make the file list " + list;
    return false;
  }
  gMadeFiles.push_back({fs.baseName_, list + ".tmp"});
  return WriteSyncedFile(list + ".tmp", bytes, why);
}

// Holds back the signals that end a run at a terminal or from a service
// manager, so that the renames of the switch all happen; a signal that came
// meanwhile ends the process as soon as they are done.
class HeldSignals {
 public:
  HeldSignals() { r3dHoldStopSignals(); }
  ~HeldSignals() { r3dReleaseStopSignals(); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

void AddBlock(r3dFileSystem& fs, const BuildFile& f, const PackedBlock& b) {
  r3dFileEntry entry(f.name.c_str());
  entry.method = b.method;
  entry.size = static_cast<uint32_t>(f.walked.size);
  entry.csize = static_cast<uint32_t>(b.stored.size());
  entry.crc32 = b.crc;
  entry.flags = f.flags;
  const r3dFileEntry* fe = fs.StoreBlock(entry, b.stored.data(), entry.csize);
  r3d_assert(fe);
}

int CountVolumes(const r3dFileSystem& fs) { return static_cast<int>(UsedVolumes(fs).count()); }

// What the collect phase found: the files in archive-name order with their
// names and flags, and their total size.
struct CollectedBuild {
  std::vector<BuildFile> files;
  uint64_t totalBytes = 0;
};

// Collect: walks --src and turns every file into an archive entry, refusing
// names, sizes and counts the launcher would not take.
bool CollectFiles(const PackOptions& o, CollectedBuild& out, std::string& why) {
  std::vector<WalkedFile> walked;
  if (!WalkFolder(o.srcDir, walked, why)) return false;
  if (walked.empty()) {
    why = "no files in " + o.srcDir;
    return false;
  }
  if (walked.size() > static_cast<size_t>(R3D_FS_MAX_LIST_ENTRIES)) {
    why = std::to_string(walked.size()) + " files are more than the launcher accepts in a build (" +
          std::to_string(R3D_FS_MAX_LIST_ENTRIES) + ")";
    return false;
  }

  std::vector<std::string> names;
  bool gameExeFound = false;
  for (WalkedFile& w : walked) {
    BuildFile f;
    if (!CheckName(w.relPath, f.name, why)) {
      why = w.relPath + ": " + why;
      return false;
    }
    if (w.size >= R3D_FS_NOT_SET) {
      why = w.relPath + ": files of 4 GiB and more cannot be stored";
      return false;
    }
    bool extract = !o.gameExe.empty() && MatchNamePattern(o.gameExe, w.relPath);
    gameExeFound = gameExeFound || extract;
    for (const std::string& p : o.extractPatterns) extract = extract || MatchNamePattern(p, w.relPath);
    if (extract) f.flags |= FE_EXTRACTED;
    out.totalBytes += w.size;
    names.push_back(f.name);
    f.walked = std::move(w);
    out.files.push_back(std::move(f));
  }
  std::string first, second;
  if (FindCaseDuplicate(names, first, second)) {
    why = "names differ only in case, which the archive cannot hold: " + first + " and " + second;
    return false;
  }
  if (!o.gameExe.empty() && !gameExeFound)
    std::fprintf(stderr, "vqpack: warning: the game executable %s is not in the build\n", o.gameExe.c_str());
  return true;
}

// Check: reads the previous build's list (when an increment is asked for),
// makes the output folders and refuses outputs that would overwrite each
// other, turn the previous build into an increment or land inside the
// source. Nothing is written into an archive before this passes. The full
// archive may go where the previous build is (publishing over the live
// build): its list is read here, and its volumes stay until the switch.
bool CheckOutputs(const PackOptions& o, std::unique_ptr<r3dFileSystem>& prev, std::string& why) {
  // The previous build decides what goes into the increment: a file whose
  // name is new or whose size or CRC-32 changed (the launcher itself decides
  // by CRC-32). Its list is read before anything is written.
  bool incremental = !o.incOutDir.empty();
  if (incremental) {
    std::string prevBase = BasePath(o.prevDir, o.prevBaseName);
    char listName[4096];
    r3dFSFormatFileName(listName, sizeof(listName), prevBase.c_str(), 0);
    r3dFileInfo info;
    if (!r3dGetFileInfo(listName, &info)) {
      why = "no previous build at " + std::string(listName);
      return false;
    }
    prev = std::make_unique<r3dFileSystem>();
    if (!prev->OpenArchive(prevBase.c_str())) {
      why = "the previous build's file list " + std::string(listName) + " is not valid";
      return false;
    }
    if (prev->buildVersion_ == o.buildVersion) {
      why = "the previous build has the same build version; give another --build-time";
      return false;
    }
  }

  if (!MakeFolders(o.outDir, why)) return false;
  if (incremental && !MakeFolders(o.incOutDir, why)) return false;
  if (incremental && SameFolder(o.outDir, o.incOutDir) && o.baseName == o.incBaseName)
    why = "the incremental archive would overwrite the full one (same folder and base name)";
  else if (incremental && SameFolder(o.incOutDir, o.prevDir) && o.incBaseName == o.prevBaseName)
    why = "the incremental archive would overwrite the previous build";
  // An output inside the source would be packed into the next build.
  else if (Inside(o.outDir, o.srcDir) || (incremental && Inside(o.incOutDir, o.srcDir)))
    why = "the output folders must not lie inside --src";
  else
    return true;
  return false;
}

// What the write phase stored, for the summary and the descriptor.
struct WrittenArchives {
  uint64_t storedBytes = 0;
  int fullVolumes = 0;
  size_t incFiles = 0;  // 0: no incremental archive was written
  uint64_t incBytes = 0;
  int incVolumes = 0;
};

// Write archives: packs every file into the full archive and, when `prev` is
// given, the changed ones into the incremental archive, beside the live
// builds under those names. When this returns true both are on disk, their
// lists staged for the switch.
bool WriteArchives(const PackOptions& o, std::vector<BuildFile>& files, uint64_t totalBytes,
                   r3dFileSystem* prev, WrittenArchives& out, std::string& why) {
  r3dFileSystem full, inc;
  if (!StartArchive(full, BasePath(o.outDir, o.baseName), o.volumeSize, o.buildVersion, why)) return false;
  // The increment is started by its first file: an increment of nothing is
  // left out instead of written empty (the launcher treats an archive without
  // files as a failed download).
  std::string incBase = prev ? BasePath(o.incOutDir, o.incBaseName) : "";
  size_t incFiles = 0;

  ProgressLine progress(stderr, o.progress && ProgressLine::ShouldShow(totalBytes), "packing", totalBytes,
                        files.size());
  uint64_t doneBytes = 0;
  {
    Packer packer(files, o.jobs);
    for (size_t i = 0; i < files.size(); ++i) {
      PackedBlock b = packer.Take(i);
      if (!b.error.empty()) {
        why = b.error;
        return false;
      }
      if (prev) {
        const r3dFileEntry* old = prev->FindFile(files[i].name.c_str());
        files[i].inIncrement = !old || old->size != files[i].walked.size || old->crc32 != b.crc;
        if (files[i].inIncrement && incFiles++ == 0 &&
            !StartArchive(inc, incBase, o.volumeSize, o.buildVersion, why))
          return false;
      }
      if (b.stored.size() + R3D_FS_BLOCK_HEADER_SIZE >= o.volumeSize) {
        why = files[i].walked.relPath + ": " + std::to_string(b.stored.size()) +
              " stored bytes do not fit into a volume of " + std::to_string(o.volumeSize) + " bytes";
        return false;
      }
      // AllocFileSpace ends the process when nothing fits; say why in plain
      // words before that can happen.
      r3dFileSystem* tooFull = !full.HasRoomFor(b.stored.size())                          ? &full
                               : files[i].inIncrement && !inc.HasRoomFor(b.stored.size()) ? &inc
                                                                                          : nullptr;
      if (tooFull) {
        int live = 0;
        for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v)
          live += tooFull->volumeUsed_[v] == o.volumeSize && !UsedVolumes(*tooFull).test(v);
        why = "the build does not fit into " + std::to_string(R3D_FS_MAX_VOLUMES) + " volumes of " +
              std::to_string(o.volumeSize) + " bytes";
        if (live)
          why += " beside the live build at " + std::string(tooFull->baseName_) + ", which keeps " +
                 std::to_string(live) + " of them until the switch; publish into an empty folder";
        return false;
      }
      AddBlock(full, files[i], b);
      if (files[i].inIncrement) {
        AddBlock(inc, files[i], b);
        out.incBytes += b.stored.size();
      }
      out.storedBytes += b.stored.size();
      doneBytes += files[i].walked.size;
      progress.Update(i + 1, doneBytes);
    }
  }
  progress.Finish();

  if (!StageList(full, why)) return false;
  out.fullVolumes = CountVolumes(full);
  if (incFiles) {
    if (!StageList(inc, why)) return false;
    out.incVolumes = CountVolumes(inc);
  }
  out.incFiles = incFiles;
  return true;
}

// Stages vq.xml beside its place: it names the archives just written. ""
// when there is no --base-url.
bool StageDescriptor(const PackOptions& o, bool withIncrement, std::string& staged, std::string& why) {
  staged.clear();
  if (o.baseUrl.empty()) return true;
  updPackageData build;
  build.ver_ = o.buildVersion;
  build.base_ = ArchiveBaseUrl(o.baseUrl, o.baseName);
  if (withIncrement) build.inc_ = ArchiveBaseUrl(o.incUrl, o.incBaseName);
  staged = o.xmlPath + ".tmp";
  gMadeFiles.push_back({"", staged});
  return WriteSyncedFile(staged, GameBuildDescriptorXml(build), why);
}

// Step 3, the switch (see above). The lists first, the descriptor last. A
// list renamed into place is live whatever follows: a failure after it
// leaves the files its archive uses.
bool Switch(const PackOptions& o, bool withIncrement, const std::string& stagedXml, std::string& why) {
  HeldSignals held;
  std::vector<std::string> bases;
  if (withIncrement) bases.push_back(BasePath(o.incOutDir, o.incBaseName));
  bases.push_back(BasePath(o.outDir, o.baseName));
  for (const std::string& base : bases) {
    const std::string list = ArchiveFileName(base, 0);
    if (!r3dRenameFile((list + ".tmp").c_str(), list.c_str())) {
      why = "cannot rename " + list + ".tmp to " + list + ": " + std::strerror(errno);
      return false;
    }
    KeepMadeFiles(base);
    if (!r3dSyncFolderOf(list.c_str())) {
      why = "cannot sync the folder of " + list + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!stagedXml.empty()) {
    if (!CommitFile(stagedXml, o.xmlPath, why)) return false;
    std::printf("%s written\n", o.xmlPath.c_str());
  }
  return true;
}

// After the switch: what the new build leaves behind that would mislead.
void RemoveOutdated(const PackOptions& o, bool withIncrement) {
  if (o.baseUrl.empty() && unlink(o.xmlPath.c_str()) == 0) {
    // A descriptor of an earlier run would name this folder's archive with
    // that run's build version.
    std::printf("%s of an earlier run removed (no --base-url)\n", o.xmlPath.c_str());
  }
  // An increment of an earlier run under the name of one that was not
  // written this time; vq.xml no longer names it.
  std::string why;
  if (!o.incOutDir.empty() && !withIncrement &&
      !RemoveArchiveFiles(BasePath(o.incOutDir, o.incBaseName), why))
    std::fprintf(stderr, "vqpack: warning: %s\n", why.c_str());
}

// Where a fatal error of the archive code leaves vqpack: the failed call's
// errno, recorded by the call table, completes its text.
int gLastFailure = 0;
r3dFSSyscalls gInner;

template <typename R>
R Noted(R r, bool failed) {
  if (failed) gLastFailure = errno;
  return r;
}

r3dFileHandle NotedOpen(const char* path, int flags, r3dFileMode mode) {
  int r = gInner.open(path, flags, mode);
  return Noted(r, r < 0);
}
r3dIOResult NotedPwrite(r3dFileHandle fd, const void* buf, size_t size, r3dFileOffset offset) {
  r3dIOResult r = gInner.pwrite(fd, buf, size, offset);
  // A write that takes nothing is a full disk (r3dWriteAll says so too).
  if (r == 0 && size > 0) errno = ENOSPC;
  return Noted(r, r < 0 || (r == 0 && size > 0));
}
r3dIOResult NotedWrite(r3dFileHandle fd, const void* buf, size_t size) {
  r3dIOResult r = gInner.write(fd, buf, size);
  if (r == 0 && size > 0) errno = ENOSPC;
  return Noted(r, r < 0 || (r == 0 && size > 0));
}
int NotedFsync(r3dFileHandle fd) {
  int r = gInner.fsync(fd);
  return Noted(r, r != 0);
}
int NotedRename(const char* from, const char* to) {
  int r = gInner.rename(from, to);
  return Noted(r, r != 0);
}
int NotedTruncate(const char* path, r3dFileOffset length) {
  int r = gInner.truncate(path, length);
  return Noted(r, r != 0);
}
int NotedUnlink(const char* path) {
  int r = gInner.unlink(path);
  return Noted(r, r != 0 && errno != ENOENT);
}
int NotedSyncFolderOf(const char* path) {
  int r = gInner.syncFolderOf(path);
  return Noted(r, r != 0);
}

bool PrintFatal(const char* text, const char*, unsigned, int* button) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (gLastFailure) line += std::string(": ") + std::strerror(gLastFailure);
  std::fprintf(stderr, "vqpack: %s\n", line.c_str());
  if (button) *button = R3D_IDOK;
  return true;
}

void EndAfterFatal() {
  RemoveMadeFiles();
  std::fflush(stdout);
  std::fflush(stderr);
  r3dExitNow(TOOL_EXIT_FAILURE);
}

}  // namespace

int PackBuild(const PackOptions& o) {
  std::string why;
  CollectedBuild build;
  if (!CollectFiles(o, build, why)) return Fail(why);
  std::unique_ptr<r3dFileSystem> prev;
  if (!CheckOutputs(o, prev, why)) return Fail(why);
  WrittenArchives written;
  std::string stagedXml;
  if (!WriteArchives(o, build.files, build.totalBytes, prev.get(), written, why) ||
      !StageDescriptor(o, written.incFiles != 0, stagedXml, why)) {
    RemoveMadeFiles();
    return Fail(why);
  }

  char when[64];
  FormatBuildVersion(o.buildVersion, when);
  std::printf("%s: %zu files, %llu bytes, %llu stored in %d volume(s), build %s (%u)\n",
              BasePath(o.outDir, o.baseName).c_str(), build.files.size(),
              static_cast<unsigned long long>(build.totalBytes),
              static_cast<unsigned long long>(written.storedBytes), written.fullVolumes, when,
              o.buildVersion);
  if (prev && written.incFiles)
    std::printf("%s: %zu changed files, %llu stored in %d volume(s)\n",
                BasePath(o.incOutDir, o.incBaseName).c_str(), written.incFiles,
                static_cast<unsigned long long>(written.incBytes), written.incVolumes);
  else if (prev)
    std::printf("no file differs from the previous build: no incremental archive\n");
  std::fflush(stdout);

  if (!Switch(o, written.incFiles != 0, stagedXml, why)) {
    RemoveMadeFiles();
    return Fail(why);
  }
  RemoveOutdated(o, written.incFiles != 0);
  return TOOL_EXIT_OK;
}

void PackReportFailures() {
  static bool done = [] {
    gInner = r3dFSIO();
    r3dFSIO() = r3dFSSyscalls{NotedOpen,   NotedPwrite,   NotedWrite, NotedFsync,
                              NotedRename, NotedTruncate, NotedUnlink};
    r3dFSIO().syncFolderOf = NotedSyncFolderOf;
    r3dSetMessageBoxPresenter(PrintFatal);
    r3dSetFatalHandler(EndAfterFatal);
    return true;
  }();
  (void)done;
}
