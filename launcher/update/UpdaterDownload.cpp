// The updater's side of the downloads: one attempt at a job's block from the
// published archive it comes from, checked and written to its place in the
// work archive by the thread that has it. The workers, the check threads and
// the retries are the pipeline's (DownloadPipeline.cpp); the main thread
// only enters each finished block in the list (UpdaterProcess.cpp).
//
// A small block is collected whole in the worker's reused buffer and
// checked in one call (libdeflate, on the worker or a check thread), then
// written in one call: a refused one never touches the disk. A larger one
// streams: its bytes are checked as they arrive (zlib into a small window,
// the CRC-32 over what comes out) and written to its place in large runs,
// so memory stays the same whatever the block's size, and a broken
// transfer leaves at its place the bytes the next attempt starts after.
#include "HttpDownload.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "r3dArchiveLock.h"
#include "r3dHttpFS.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// Blocks collected whole: at most this many stored bytes, and at most so
// many unpacked, so that no whole check holds more than a few MiB.
constexpr uint32_t kWholeUpTo = 1u << 20;
constexpr uint32_t kWholeUnpackedUpTo = 4u << 20;
// Received bytes of a streamed block go to the disk in runs of this size.
constexpr size_t kWriteRun = 1u << 20;

bool Streams(const r3dFileEntry& fe) { return fe.csize > kWholeUpTo || fe.size > kWholeUnpackedUpTo; }

// What a thread keeps from block to block: its handles on the volumes, the
// streaming check and the run of received bytes not yet written.
struct BlockTools {
  explicit BlockTools(const r3dFileSystem& fs) : writer(fs) { run.reserve(kWriteRun); }
  r3dFSBlockWriter writer;
  r3dFSBlockCheck check;
  std::vector<uint8_t> run;       // received, not yet written
  std::vector<uint8_t> readBack;  // a resumed block's bytes read back
};

BlockTools& ThreadTools(const r3dFileSystem& fs) {
  // Workers and check threads belong to one updater and end with its
  // downloads, and so do these.
  thread_local std::unique_ptr<BlockTools> tools;
  if (!tools || &tools->writer.Archive() != &fs) tools = std::make_unique<BlockTools>(fs);
  return *tools;
}

// One pass over a streamed block's bytes, from its marker on, whether they
// come from the disk (a resumed block) or from the server. Received bytes
// are written to the block's place in runs; the stored bytes checked for
// the first time count in the update's progress.
class BlockStream : public HttpBodySink {
 public:
  BlockStream(BlockTools& tools, UpdateJob& job, std::atomic<uint64_t>& done)
      : tools_(tools), job_(job), done_(done) {
    tools_.check.Begin(job.fe->method, job.fe->size, job.fe->crc32);
    tools_.run.clear();
  }

  bool Take(const void* data, size_t size) override { return Feed(data, size, true); }

  // False once the bytes cannot be the block; why() says why.
  bool Feed(const void* data, size_t size, bool received) {
    const auto* p = static_cast<const uint8_t*>(data);
    const uint64_t whole = uint64_t{job_.fe->csize} + R3D_FS_BLOCK_HEADER_SIZE;
    if (seen_ + size > whole) return Refuse("bad received size");
    if (received) Keep(p, size);
    size_t n = size;
    while (n > 0 && seen_ < R3D_FS_BLOCK_HEADER_SIZE) {
      marker_[seen_++] = *p++;
      --n;
      if (seen_ == R3D_FS_BLOCK_HEADER_SIZE) {
        uint32_t marker;
        std::memcpy(&marker, marker_, sizeof(marker));
        if (marker != R3D_FS_BLOCK_MAGIC) return Refuse("bad header");
      }
    }
    if (n == 0) return true;
    if (!tools_.check.Feed(p, n)) return Refuse("decompress failed");
    seen_ += n;
    const uint64_t stored = seen_ - R3D_FS_BLOCK_HEADER_SIZE;
    if (stored > job_.counted) {
      done_ += stored - job_.counted;
      job_.counted = stored;
    }
    return true;
  }

  // Writes what was received and not yet written.
  void Flush() {
    if (tools_.run.empty()) return;
    tools_.writer.Write(job_.volume, uint64_t{job_.offset} + written_, tools_.run.data(), tools_.run.size(),
                        job_.fe->name);
    written_ += tools_.run.size();
    tools_.run.clear();
  }

  // After the last byte: null when the block is whole and checked.
  const char* Finish() {
    if (why_) return why_;
    if (seen_ != uint64_t{job_.fe->csize} + R3D_FS_BLOCK_HEADER_SIZE) return "bad received size";
    return tools_.check.Finish();
  }

  const char* why() const { return why_; }
  // Block bytes at the place: those there before and those written since.
  uint64_t OnDisk() const { return written_; }
  void StartAt(uint64_t onDisk) { written_ = onDisk; }

 private:
  bool Refuse(const char* why) {
    why_ = why;
    return false;
  }
  void Keep(const uint8_t* p, size_t size) {
    while (size > 0) {
      const size_t take = std::min(size, kWriteRun - tools_.run.size());
      tools_.run.insert(tools_.run.end(), p, p + take);
      p += take;
      size -= take;
      if (tools_.run.size() == kWriteRun) Flush();
    }
  }

  BlockTools& tools_;
  UpdateJob& job_;
  std::atomic<uint64_t>& done_;
  uint8_t marker_[R3D_FS_BLOCK_HEADER_SIZE] = {};
  uint64_t seen_ = 0;     // block bytes fed, marker included
  uint64_t written_ = 0;  // block bytes at the place
  const char* why_ = nullptr;
};
}  // namespace

void CUpdater::TakeBackProgress(UpdateJob& job) {
  progress_.done -= job.counted;
  job.counted = 0;
}

bool CUpdater::FetchOnce(int dlIdx, UpdateJob& job) {
  r3dHttpFS& remote = job.fromInc ? remoteInc_ : remoteBase_;
  if (!Streams(*job.fe)) {
    // It zeroes the worker's record.
    HttpDownload http(&dlProgress_[dlIdx]);
    return remote.FetchBlock(job.data, http, job.fe);
  }

  const r3dFileEntry* fe = job.fe;
  job.fetchChecked = true;
  if (job.volume < 0 && !fswork_.ReserveBlock(fe->csize, &job.volume, &job.offset)) {
    // The main thread fails the update with the text that says so.
    job.noRoom = true;
    return true;
  }
  BlockTools& tools = ThreadTools(fswork_);
  const uint32_t whole = fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
  // A resumed block that does not check out is fetched whole once more
  // before the attempt counts as failed: the bytes kept from before may be
  // what was wrong.
  for (int pass = 0; pass < 2; ++pass) {
    const bool resumed = job.onDisk > 0;
    BlockStream stream(tools, job, progress_.done);
    stream.StartAt(job.onDisk);
    bool fed = true;
    for (uint32_t at = 0; fed && at < job.onDisk;) {
      const uint32_t n = std::min<uint32_t>(job.onDisk - at, kWriteRun);
      tools.readBack.resize(n);
      fed = tools.writer.Read(job.volume, uint64_t{job.offset} + at, tools.readBack.data(), n) &&
            stream.Feed(tools.readBack.data(), n, false);
      at += n;
    }
    bool got = fed;
    if (fed && job.onDisk < whole) {
      HttpDownload http(&dlProgress_[dlIdx]);
      http.SetBodySink(&stream);
      got = job.onDisk > 0 ? remote.FetchBlockRest(job.data, http, fe, job.onDisk)
                           : remote.FetchBlock(job.data, http, fe);
      stream.Flush();
    }
    if (!fed && !stream.why()) {
      // The kept bytes cannot be read back: the block is fetched whole.
      job.onDisk = 0;
      TakeBackProgress(job);
      continue;
    }
    const char* why = stream.why();
    if (!why && !got) {
      // Broken off: what arrived is at its place for the next attempt.
      job.onDisk = static_cast<uint32_t>(stream.OnDisk());
      return false;
    }
    if (!why) why = stream.Finish();
    if (!why) {
      job.onDisk = whole;
      job.placed = true;
      return true;
    }
    r3dHttpFS::LogRefused(fe, why);
    job.onDisk = 0;
    TakeBackProgress(job);
    if (!resumed) return false;
  }
  return false;
}

bool CUpdater::CheckAndPlace(UpdateJob& job) {
  const r3dFileEntry* fe = job.fe;
  if (const char* why = r3dHttpFSCheckBlock(job.data.getData(), job.data.getSize(), *fe)) {
    r3dHttpFS::LogRefused(fe, why);
    job.data.clear();
    return false;
  }
  if (!fswork_.ReserveBlock(fe->csize, &job.volume, &job.offset)) {
    job.noRoom = true;
    return true;
  }
  // Marker and stored bytes as received, in one write.
  ThreadTools(fswork_).writer.Write(job.volume, job.offset, job.data.getData(), job.data.getSize(), fe->name);
  progress_.done += fe->csize;
  job.counted = fe->csize;
  job.onDisk = fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
  job.placed = true;
  return true;
}
