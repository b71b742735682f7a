// A local archive read through the engine's r3dFileSystem, with read
// failures reported instead of ending the process (errorsAreFatal_ clear).
#include "ArchiveSource.h"

#include "ArchiveNames.h"
#include "ProgressLine.h"
#include "r3dArchivePath.h"
#include "r3dFSIO.h"
#include "r3dFile.h"
#include "r3dPlatform.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// The volume number is the entry's own, counted from 0: volume 0 is the file <base>_01.bin.
std::string VolumeText(const r3dFileEntry& fe) {
  return "volume " + std::to_string(fe.volume) + " offset " + std::to_string(fe.offset);
}

// The stored name as text, bounded by its fixed field.
std::string EntryName(const r3dFileEntry& fe) {
  return std::string(fe.name, strnlen(fe.name, sizeof(fe.name)));
}

// Open must succeed before anything else is called. Reading goes through two gates, CheckBlock for
// the entry and OpenVolumes for the files, and both rely on the volume lengths cached by
// VolumeLength. Entries belong to fs_, so references and pointers handed out die with this object.
class LocalArchive : public ArchiveSource {
 public:
  bool Open(const std::string& base, std::string& why) {
    label_ = base;
    char list[4096];
    r3dFSFormatFileName(list, sizeof(list), base.c_str(), 0);
    r3dFileInfo info;
    // Tested apart from OpenArchive so that a missing list and an invalid one get different
    // messages.
    if (!r3dGetFileInfo(list, &info) || !info.regular) {
      why = "no archive at " + base + " (" + list + " is missing)";
      return false;
    }
    // Keeps eight bytes of the fixed name field free, as many as "_00.bin" and its terminator
    // take.
    if (base.size() + 8 > sizeof(fs_.baseName_)) {
      why = "path too long: " + base;
      return false;
    }
    if (!fs_.OpenArchive(base.c_str())) {
      why = std::string(list) + " is not a valid file list";
      return false;
    }
    fs_.errorsAreFatal_ = false;
    return true;
  }

  const std::string& Label() const override { return label_; }
  uint32_t BuildVersion() const override { return fs_.buildVersion_; }
  int NumFiles() const override { return fs_.GetNumFiles(); }
  // The index is not checked; it must lie from 0 to NumFiles() - 1.
  const r3dFileEntry& Entry(int index) const override { return *fs_.GetFileEntry(index); }

  // FindFile must not see a name LookupName refuses, because it ends the process on one that
  // climbs above the root.
  const r3dFileEntry* Find(const std::string& name) override {
    std::string archiveName;
    return LookupName(name, archiveName) ? fs_.FindFile(archiveName.c_str()) : nullptr;
  }

  bool Read(const r3dFileEntry& fe, std::string& data, std::string& why) override {
    if (!CheckBlock(fe, why) || !OpenVolumes(why)) return false;
    uint8_t* out = nullptr;
    uint32_t size = 0;
    const bool ok = fs_.GetFileData(&fe, &out, &size);
    // Takes the buffer over before the result is looked at, so it is freed on failure too. On
    // failure data keeps its old content.
    const std::unique_ptr<uint8_t[]> unpacked(out);
    if (ok) data.assign(reinterpret_cast<const char*>(unpacked.get()), size);
    if (!ok) why = "damaged block (" + VolumeText(fe) + ")";
    return ok;
  }

  bool Extract(const r3dFileEntry& fe, const std::string& folder, std::string& why) override {
    char path[4096];
    // Run for its refusal and to have a path for the message; ExtractFile builds the target from
    // the folder itself.
    if (!r3dArchiveNameToPath(fe.name, sizeof(fe.name), folder.c_str(), path, sizeof(path))) {
      why = "unsafe name, not extracted";
      return false;
    }
    if (!CheckBlock(fe, why) || !OpenVolumes(why)) return false;
    if (!fs_.ExtractFile(&fe, folder.c_str())) {
      why = "cannot extract to " + std::string(path) + " (damaged block or write failure)";
      return false;
    }
    return true;
  }

  void Verify(bool deep, bool progressAllowed, std::vector<std::string>& problems) override {
    std::string why;
    // One flag per entry, by index into files(): true means the block may be read. CheckEntries
    // sets the flags, CheckOverlaps clears some, and the later steps skip what is false, so the
    // order of these calls matters.
    std::vector<bool> blockOk(files().size(), false);
    CheckEntries(problems, blockOk);
    CheckOverlaps(problems, blockOk);
    if (!deep) {
      CheckMarkers(problems, blockOk);
      return;
    }
    uint64_t total = 0, done = 0;
    for (const auto& fe : files()) total += fe->IsValid() ? fe->size : 0;
    ProgressLine progress(stderr, progressAllowed && ProgressLine::ShouldShow(total), "verifying", total,
                          files().size());
    if (!OpenVolumes(why)) {
      problems.push_back(why);
      return;
    }
    for (size_t i = 0; i < files().size(); ++i) {
      const r3dFileEntry& fe = *files()[i];
      // Such an entry already has its line in problems; reading it could add nothing but a second
      // one.
      if (!blockOk[i]) continue;
      // Declared inside the loop, so the content of one file at a time is held.
      std::string data;
      if (!Read(fe, data, why)) problems.push_back(EntryName(fe) + ": " + why);
      done += fe.size;
      progress.Update(i + 1, done);
    }
  }

  bool Fragmentation(double& ratio, uint64_t& storedBytes, std::string&) override {
    // GetFragmentation sorts the entries in memory; nothing is saved here.
    ratio = fs_.GetFragmentation();
    // Sums the packed sizes alone; block headers are not counted.
    storedBytes = 0;
    for (const auto& fe : files())
      if (fe->IsValid()) storedBytes += fe->csize;
    return true;
  }

 private:
  const std::vector<std::unique_ptr<r3dFileEntry>>& files() const { return fs_.files_; }

  // Length of a volume file, -1 when it is missing.
  long long VolumeLength(int volume) {
    // The first call measures all volumes and later ones use the cache, so a file that changes
    // size meanwhile is not noticed. File number 0 is the list, hence v + 1.
    if (volumeLength_.empty()) {
      for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v) {
        char name[4096];
        fs_.MakeFileName(v + 1, name, sizeof(name));
        r3dFileInfo info;
        volumeLength_.push_back(
            r3dGetFileInfo(name, &info) && info.regular ? static_cast<long long>(info.size) : -1);
      }
    }
    // Indexes without a check; CheckBlock tests the range of an entry's volume before it calls
    // this.
    return volumeLength_[volume];
  }

  // What must hold before a block is read at all: a mapped read past the
  // end of a volume file would not fail softly, it would kill the process.
  bool CheckBlock(const r3dFileEntry& fe, std::string& why) {
    if (!fe.IsValid()) {
      why = "entry has no block";
      return false;
    }
    if (fe.volume >= R3D_FS_MAX_VOLUMES) {
      why = "volume index " + std::to_string(fe.volume) + " out of range";
      return false;
    }
    if (fe.method != FS_METHOD_STORED && fe.method != FS_METHOD_ZLIB) {
      why = "unknown compression method " + std::to_string(fe.method);
      return false;
    }
    // A stored block is the file as it is, so the two sizes must agree: 100 stored bytes for a
    // file of 120 are refused.
    if (fe.method == FS_METHOD_STORED && fe.csize != fe.size) {
      why = "stored block of " + std::to_string(fe.csize) + " bytes for a file of " + std::to_string(fe.size);
      return false;
    }
    long long length = VolumeLength(fe.volume);
    char name[4096];
    fs_.MakeFileName(fe.volume + 1, name, sizeof(name));
    if (length < 0) {
      why = "volume file " + std::string(name) + " is missing";
      return false;
    }
    // The leading 0ull makes the sum 64 bits wide. In 32 bits, offset 4294967000 plus 1000 bytes
    // would wrap to 704 and pass as inside the volume. A block ending exactly at the file's end is
    // accepted.
    unsigned long long end = 0ull + fe.offset + fe.csize + R3D_FS_BLOCK_HEADER_SIZE;
    if (end > static_cast<unsigned long long>(length)) {
      why = "block ends at " + std::to_string(end) + ", past the end of " + name + " (" +
            std::to_string(length) + " bytes)";
      return false;
    }
    return true;
  }

  // Opens the volume files once. A missing volume would stop the engine's
  // OpenVolumes at that volume, so missing ones are left out of this
  // read-only object's sizes first; their entries fail CheckBlock instead.
  bool OpenVolumes(std::string& why) {
    if (volumesOpen_) return true;
    for (int v = 0; v < R3D_FS_MAX_VOLUMES; ++v)
      if (VolumeLength(v) < 0) fs_.volumeUsed_[v] = 0;
    if (!fs_.OpenVolumes(true, false)) {
      why = "cannot open the volume files of " + label_;
      return false;
    }
    // Set on success alone, so after a failure the next call tries again.
    volumesOpen_ = true;
    return true;
  }

  // An unsafe name and a bad block are independent: one entry can add two lines, and an unsafe
  // name does not keep its block from being read.
  void CheckEntries(std::vector<std::string>& problems, std::vector<bool>& blockOk) {
    std::string why;
    for (size_t i = 0; i < files().size(); ++i) {
      const r3dFileEntry& fe = *files()[i];
      std::string name = EntryName(fe);
      char path[4096];
      // The list itself was refused on loading when a name was not in the
      // normal form; a normal name may still be one no install may write.
      if (!r3dArchiveNameToPath(fe.name, sizeof(fe.name), "", path, sizeof(path)))
        problems.push_back(name + ": unsafe name, would not be installed");
      if (!CheckBlock(fe, why))
        problems.push_back(name + ": " + why);
      else
        blockOk[i] = true;
    }
  }

  // The launcher's own check before Play: each block starts with its marker.
  void CheckMarkers(std::vector<std::string>& problems, const std::vector<bool>& blockOk) {
    int fds[R3D_FS_MAX_VOLUMES];
    // -1 stands for a volume not opened yet; each is opened when the first entry needs it, apart
    // from the volumes fs_ holds.
    std::fill(std::begin(fds), std::end(fds), -1);
    for (size_t i = 0; i < files().size(); ++i) {
      // Also protects the array below: a true flag means CheckBlock found the volume number in
      // range and the block, header included, inside the file.
      if (!blockOk[i]) continue;
      const r3dFileEntry& fe = *files()[i];
      if (fds[fe.volume] < 0) {
        char name[4096];
        fs_.MakeFileName(fe.volume + 1, name, sizeof(name));
        fds[fe.volume] = r3dFSOpenVolume(name, true, false);
      }
      uint32_t marker = 0;
      // A failed read counts as a bad marker, so a volume that cannot be opened shows up as
      // problems of its entries.
      if (!r3dReadAllAt(fds[fe.volume], &marker, sizeof(marker), static_cast<r3dFileOffset>(fe.offset)) ||
          marker != R3D_FS_BLOCK_MAGIC)
        problems.push_back(EntryName(fe) + ": bad block marker (" + VolumeText(fe) + ")");
    }
    for (int fd : fds)
      if (fd >= 0) r3dFSIO().close(fd);
  }

  // Sorts the readable blocks by place and compares neighbours. That is enough to notice damage:
  // if a block reaches into any later one, it also reaches into the next. Two entries at the same
  // place count as overlapping.
  void CheckOverlaps(std::vector<std::string>& problems, std::vector<bool>& blockOk) {
    std::vector<size_t> order;
    for (size_t i = 0; i < files().size(); ++i)
      if (blockOk[i]) order.push_back(i);
    // Volume in the high half, offset in the low half: volume 1, offset 16 gives 4294967312,
    // behind every offset of volume 0. The volume is widened before the shift, which would
    // otherwise lose it.
    auto key = [&](size_t i) { return (uint64_t{files()[i]->volume} << 32) | files()[i]->offset; };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    for (size_t k = 1; k < order.size(); ++k) {
      const r3dFileEntry& a = *files()[order[k - 1]];
      const r3dFileEntry& b = *files()[order[k]];
      // A block may start exactly where the previous one ends; only a start before that end is
      // reported.
      if (a.volume == b.volume && 0ull + a.offset + a.csize + R3D_FS_BLOCK_HEADER_SIZE > b.offset) {
        problems.push_back(EntryName(b) + ": block overlaps the block of " + EntryName(a) + " (" +
                           VolumeText(b) + ")");
        // The later block is dropped from further checks, while the earlier one keeps its flag and
        // is still read.
        blockOk[order[k]] = false;
      }
    }
  }

  r3dFileSystem fs_;
  std::string label_;
  // Empty until the first question, then one length per possible volume, -1 for a missing file.
  std::vector<long long> volumeLength_;
  bool volumesOpen_ = false;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test must come first, as the unsigned subtraction would wrap for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool LookupName(const std::string& name, std::string& archiveName) {
  // The archive's look-up ends the process on a name that climbs above the
  // root; such a name cannot be in a valid archive anyway.
  archiveName = name;
  // Done before the checks, which expect the archive's separator; archiveName is changed even when
  // false is returned.
  std::replace(archiveName.begin(), archiveName.end(), '/', '\\');
  char path[4096];
  if (archiveName.size() > R3D_FS_MAX_KEY ||
      !r3dArchiveNameToPath(archiveName.c_str(), archiveName.size() + 1, "", path, sizeof(path)))
    return false;
  // Normalising also reads a part that merely begins with ".." as a step up.
  for (size_t at = 0; at != std::string::npos;) {
    size_t part = at ? at + 1 : 0;
    if (archiveName.compare(part, 2, "..") == 0) return false;
    at = archiveName.find('\\', part);
  }
  return true;
}

std::unique_ptr<ArchiveSource> OpenArchiveSource(const std::string& operand, const std::string& baseName,
                                                 std::string& why) {
  if (IsArchiveUrl(operand)) return OpenRemoteArchive(operand, baseName, why);
  std::string base;
  r3dFileInfo info;
  // A real folder wins over the suffix test, so a folder whose own name ends in "_00.bin" is still
  // searched for <baseName>_00.bin.
  if (r3dGetFileInfo(operand.c_str(), &info) && info.folder) {
    base = operand;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base += "/" + baseName;
  } else if (EndsWith(operand, "_00.bin")) {
    // Cuts the seven characters of "_00.bin": "dir/VQ_00.bin" becomes the base "dir/VQ".
    base = operand.substr(0, operand.size() - 7);
  } else {
    base = operand;
  }
  auto source = std::make_unique<LocalArchive>();
  if (!source->Open(base, why)) return nullptr;
  return source;
}
