// A published archive read from its URL exactly as the launcher reads it:
// the file list downloaded whole through r3dHttpFS, each block fetched with
// one Range request and checked (length, marker, unpacking, CRC-32) by the
// launcher's own FetchFileData. It is the operator's check that a server or
// CDN serves a build correctly.
#include "ArchiveSource.h"

#include "HttpDownload.h"
#include "ProgressLine.h"
#include "ToolFiles.h"
#include "r3dArchivePath.h"
#include "r3dFSCompress.h"
#include "r3dHttpFS.h"
#include "r3dPlatform.h"

#include <strings.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

// As many block fetches at once as the launcher's download workers make.
constexpr int kFetchThreads = 3;

std::string EntryName(const r3dFileEntry& fe) {
  return std::string(fe.name, strnlen(fe.name, sizeof(fe.name)));
}

std::string Place(const r3dFileEntry& fe) {
  return "volume " + std::to_string(fe.volume) + " offset " + std::to_string(fe.offset);
}

class RemoteArchive : public ArchiveSource {
 public:
  bool Open(const std::string& base, std::string& why) {
    label_ = base;
    if (!remote_.OpenFromWeb(base.c_str(), nullptr)) {
      why = "cannot load the file list " + base +
            "_00.bin (not reachable or not a file list; "
            "--log FILE tells why)";
      return false;
    }
    return true;
  }

  const std::string& Label() const override { return label_; }
  uint32_t BuildVersion() const override { return remote_.GetBuildVersion(); }
  int NumFiles() const override { return remote_.GetNumFiles(); }
  const r3dFileEntry& Entry(int index) const override { return *remote_.GetFileEntry(index); }

  const r3dFileEntry* Find(const std::string& name) override {
    std::string archiveName;
    return LookupName(name, archiveName) ? remote_.FindFile(archiveName.c_str()) : nullptr;
  }

  bool Read(const r3dFileEntry& fe, std::string& data, std::string& why) override {
    CkByteData stored;
    if (!Fetch(fe, stored, why)) return false;
    // FetchFileData proved the block; unpack it once more for the caller.
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(fe.size) + 1]);
    uint32_t size = 0;
    r3dFSDecompressor decompressor;
    if (!decompressor.Decompress("", fe.method, stored.getData(), fe.csize, fe.size, out.get(), &size)) {
      why = "cannot unpack the block (" + Place(fe) + ")";
      return false;
    }
    data.assign(reinterpret_cast<const char*>(out.get()), size);
    return true;
  }

  bool Extract(const r3dFileEntry& fe, const std::string& folder, std::string& why) override {
    char path[4096];
    if (!r3dArchiveNameToPath(fe.name, sizeof(fe.name), folder.c_str(), path, sizeof(path))) {
      why = "unsafe name, not extracted";
      return false;
    }
    std::string data;
    if (!Read(fe, data, why)) return false;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty() && !MakeFolders(parent, why)) return false;
    return ReplaceFile(path, data, why);
  }

  // Every entry the launcher would install, fetched and checked as its
  // download workers do (deep), or only its block marker fetched (shallow).
  void Verify(bool deep, bool progressAllowed, std::vector<std::string>& problems) override {
    const int n = NumFiles();
    std::vector<std::string> found(static_cast<size_t>(n));  // per entry, kept in list order
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += Entry(i).csize;
    ProgressLine progress(stderr, progressAllowed && ProgressLine::ShouldShow(total),
                          deep ? "fetching" : "probing", total, static_cast<size_t>(n));

    std::atomic<int> next{0}, done{0};
    std::atomic<uint64_t> bytes{0};
    auto work = [&] {
      for (int i; (i = next.fetch_add(1)) < n;) {
        const r3dFileEntry& fe = Entry(i);
        std::string why;
        if (!Check(fe, deep, why)) found[static_cast<size_t>(i)] = EntryName(fe) + ": " + why;
        bytes += fe.csize;
        ++done;
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kFetchThreads; ++t) threads.emplace_back(work);
    while (done.load() < n) {
      progress.Update(static_cast<size_t>(done.load()), bytes.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::thread& t : threads) t.join();
    for (std::string& p : found)
      if (!p.empty()) problems.push_back(std::move(p));
  }

  bool Fragmentation(double& ratio, uint64_t& storedBytes, std::string&) override {
    // The archive's own measure, over a copy of the entries: it sorts them,
    // and the published order must stay as it is.
    r3dFileSystem copy;
    storedBytes = 0;
    for (int i = 0; i < NumFiles(); ++i) {
      copy.files_.push_back(std::make_unique<r3dFileEntry>(Entry(i)));
      if (Entry(i).IsValid()) storedBytes += Entry(i).csize;
    }
    ratio = copy.GetFragmentation();
    return true;
  }

 private:
  // What the launcher refuses before it asks for a block, and what would end
  // the launcher's (and this tool's) process instead of failing the block.
  static bool Fetchable(const r3dFileEntry& fe, std::string& why) {
    char path[4096];
    if (!r3dArchiveNameToPath(fe.name, sizeof(fe.name), "", path, sizeof(path))) {
      why = "unsafe name, the launcher refuses the build";
      return false;
    }
    if (!fe.IsValid()) {
      why = "entry has no block";
      return false;
    }
    if (fe.size != 0 && fe.method != FS_METHOD_STORED && fe.method != FS_METHOD_ZLIB) {
      why = "unknown compression method " + std::to_string(fe.method) + ", fatal for the launcher";
      return false;
    }
    return true;
  }

  bool Fetch(const r3dFileEntry& fe, CkByteData& stored, std::string& why) const {
    if (!Fetchable(fe, why)) return false;
    HttpDownload http;
    const char* reason = "";
    if (remote_.FetchFileData(stored, http, &fe, &reason)) return true;
    why = std::string(reason) + " (" + Place(fe) + ")";
    return false;
  }

  bool Check(const r3dFileEntry& fe, bool deep, std::string& why) const {
    CkByteData got;
    if (deep) return Fetch(fe, got, why);
    if (!Fetchable(fe, why)) return false;
    HttpDownload http;
    uint32_t marker = 0;
    if (!http.Get(fe.offset, remote_.GetVolumeUrl(fe.volume).c_str(), got, R3D_FS_BLOCK_HEADER_SIZE)) {
      why = "download failed (" + Place(fe) + ")";
      return false;
    }
    std::memcpy(&marker, got.getData(), sizeof(marker));
    if (marker != R3D_FS_BLOCK_MAGIC) {
      why = "bad block marker (" + Place(fe) + ")";
      return false;
    }
    return true;
  }

  r3dHttpFS remote_;
  std::string label_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool IsArchiveUrl(const std::string& operand) {
  return strncasecmp(operand.c_str(), "http://", 7) == 0 || strncasecmp(operand.c_str(), "https://", 8) == 0;
}

std::unique_ptr<ArchiveSource> OpenRemoteArchive(const std::string& url, const std::string& baseName,
                                                 std::string& why) {
  std::string base = url;
  if (EndsWith(base, "_00.bin"))
    base.resize(base.size() - 7);
  else if (EndsWith(base, "/"))
    base += baseName;
  auto source = std::make_unique<RemoteArchive>();
  if (source->Open(base, why)) return source;
  // A URL without a trailing "/" is the archive's base URL or the folder's
  // URL as vqpack's --base-url takes it: the folder is tried second.
  if (base != url || EndsWith(url, "/")) return nullptr;
  const std::string folderBase = url + "/" + baseName;
  auto inFolder = std::make_unique<RemoteArchive>();
  std::string folderWhy;
  if (inFolder->Open(folderBase, folderWhy)) return inFolder;
  why = "cannot load the file list " + base + "_00.bin nor " + folderBase +
        "_00.bin (not reachable or not a file list; --log FILE tells why)";
  return nullptr;
}
