// r3dHttpFS: the launcher's read-only view of an archive published on the
// content server. The file list "<base>_00.bin" is downloaded whole and kept
// in memory with the same name index as a local archive; a file's block is
// fetched out of its volume "<base>_NN.bin" with one byte-range request and
// checked completely (length, marker, unpacking to the exact size, CRC-32 of
// the unpacked bytes) before its stored bytes are handed over, unchanged, for
// the local archive.
//
// Lifecycle: empty at construction, filled once by OpenFromWeb, read-only
// afterwards. Thread safety: OpenFromWeb runs before anyone else uses the
// object; after it, any number of threads may call FetchFileData (and the
// look-ups) at the same time, each with its own downloader and out buffer.
// FetchFileData takes no lock.
#pragma once

#include "CkByteData.h"
#include "DownloadProgress.h"
#include "HttpDownload.h"
#include "r3dFileSystem.h"

#include <cstdint>
#include <string>

// Why `block` (`size` bytes as received for the range of `fe`: marker and
// stored bytes) is not the published file of `fe`, or null when it is: the
// length, the marker, unpacking to exactly fe.size bytes, and the CRC-32 of
// those. Reasons are static texts ("bad received size", "bad header",
// "decompress failed", "bad crc"). An unknown compression method is fatal.
// The memory it unpacks into is kept for the next call, from any thread,
// until r3dHttpFS::ReleaseCheckMemory.
const char* r3dHttpFSCheckBlock(const void* block, size_t size, const r3dFileEntry& fe);

class r3dHttpFS {
 public:
  r3dHttpFS() = default;
  r3dHttpFS(const r3dHttpFS&) = delete;
  r3dHttpFS& operator=(const r3dHttpFS&) = delete;

  // Downloads the file list at "<baseUrl>_00.bin" (one whole GET, no Range)
  // with its progress shown in `progress` (the caller's, may be null) and
  // loads it. False when the download fails or the list is refused (both
  // logged); the object then has no entries. A list with no entries is a
  // success. Only once per object (assertion).
  bool OpenFromWeb(const char* baseUrl, DownloadProgress* progress);
  // OpenFromWeb's second half: loads the list image `data` as the list
  // published at `baseUrl`. Also for tests, which have the image at hand.
  bool OpenFromImage(const char* baseUrl, const void* data, size_t size);
  // Empty again, as constructed, so that another list (a newer build, or a
  // download that failed) can be opened. No fetch may run meanwhile.
  void Close();

  // Fetches the block of `fe` (an entry of this archive) with `http`, one
  // Range request for its marker and stored bytes, and checks it. True with
  // exactly fe->csize stored bytes in `data` (the marker cut off), ready for
  // r3dFileSystem::WriteFileData. False with `data` emptied after one log
  // line: the downloader's for a failed transfer, else "httpFS (volume:
  // offset), reason". An entry with no volume URL (index 64 or more) or a
  // block whose range does not fit 32 bits makes no request. An unknown
  // compression method is fatal. The archive must have entries (assertion).
  // `why`, when given, receives the reason of a false result as static text
  // ("download failed" when the transfer itself failed).
  bool FetchFileData(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe,
                     const char** why = nullptr) const;
  // FetchFileData in two steps, so that the check can run on another
  // thread than the transfer. FetchBlock makes the request: true with the
  // received bytes, marker included and unchecked, in `data`. AcceptBlock
  // then checks them and cuts the marker off. Each is false, `data`
  // emptied, with the log line and `why` FetchFileData would give.
  bool FetchBlock(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe,
                  const char** why = nullptr) const;
  static bool AcceptBlock(CkByteData& data, const r3dFileEntry* fe, const char** why = nullptr);
  // FetchBlock for the block's bytes from `skip` on (0 < skip < csize + 4):
  // the rest of a block whose first bytes are at hand.
  bool FetchBlockRest(CkByteData& data, HttpDownload& http, const r3dFileEntry* fe, uint32_t skip) const;
  // The log line of a block refused for `reason`: "httpFS (volume:offset),
  // reason".
  static void LogRefused(const r3dFileEntry* fe, const char* reason);
  // Checks keep the memory they unpacked into for the next ones; this gives
  // it back, once no check runs any more.
  static void ReleaseCheckMemory();

  // Look-ups as for a local archive; entries live as long as this object.
  // The entry of `name` (normalised, ignoring ASCII case), or null. A name
  // that climbs above its root is fatal, as for a local archive.
  const r3dFileEntry* FindFile(const char* name) const;
  int GetNumFiles() const { return list_.GetNumFiles(); }
  const r3dFileEntry* GetFileEntry(int index) const { return list_.GetFileEntry(index); }
  // True when the list has entries.
  bool IsValid() const { return list_.IsValid(); }
  // Bytes of the list image loaded (0 before): about what a local list of
  // the same files takes on disk.
  uint64_t ListBytes() const { return listBytes_; }
  // Build version of the published list; 0 before OpenFromWeb.
  uint32_t GetBuildVersion() const { return list_.buildVersion_; }
  // The base URL, "" before OpenFromWeb; the URL of volume index v (0..63).
  const std::string& GetBaseUrl() const { return baseUrl_; }
  const std::string& GetVolumeUrl(int volume) const { return volumeUrls_[volume]; }

 private:
  // Loads the list image as the list at baseUrl_ and names the volumes.
  bool LoadList(const void* data, size_t size);
  // Entries and name index; its volume side is never used. mutable because
  // look-ups take the archive lock, which the const interface hides.
  mutable r3dFileSystem list_;
  std::string baseUrl_;
  std::string volumeUrls_[R3D_FS_MAX_VOLUMES];
  uint64_t listBytes_ = 0;
};
