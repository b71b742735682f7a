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
#include "r3dFSCompress.h"
#include "r3dHttpFS.h"
#include "r3dPlatform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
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
  static r3dPerThread<BlockTools> perThread;
  BlockTools* tools = perThread.Get();
  if (!tools || &tools->writer.Archive() != &fs) tools = perThread.Reset(std::make_unique<BlockTools>(fs));
  if (!tools) r3dFatal("no per-thread block tools\n");
  return *tools;
}

// One pass over a streamed block's bytes, from its marker on, whether they
// come from the disk (a resumed block) or from the server. Received bytes
// are written to the block's place in runs; the stored bytes checked for
// the first time count in the update's progress.
class BlockStream : public HttpBodySink {
 public:
  BlockStream(BlockTools& tools, UpdateJob& job, std::atomic<uint64_t>& done, StreamedBlocks& blocks)
      : tools_(tools), job_(job), done_(done), blocks_(blocks) {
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
    blocks_.Update(job_, static_cast<uint32_t>(written_));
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
  StreamedBlocks& blocks_;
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
    // A round that failed is not waited out block by block.
    http.SetAbortFlag(&pipeline_.Ending());
    return remote.FetchBlock(job.data, http, job.fe);
  }

  const r3dFileEntry* fe = job.fe;
  job.fetchChecked = true;
  if (job.volume < 0 && !fswork_.ReserveBlock(fe->csize, &job.volume, &job.offset)) {
    // The main thread fails the update with the text that says so.
    job.noRoom = true;
    return true;
  }
  streamed_.Track(job);
  BlockTools& tools = ThreadTools(fswork_);
  const uint32_t whole = fe->csize + R3D_FS_BLOCK_HEADER_SIZE;
  // A resumed block that does not check out is fetched whole once more
  // before the attempt counts as failed: the bytes kept from before may be
  // what was wrong.
  for (int pass = 0; pass < 2; ++pass) {
    const bool resumed = job.onDisk > 0;
    BlockStream stream(tools, job, progress_.done, streamed_);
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
      http.SetAbortFlag(&pipeline_.Ending());
      http.SetBodySink(&stream);
      got = job.onDisk > 0 ? remote.FetchBlockRest(job.data, http, fe, job.onDisk)
                           : remote.FetchBlock(job.data, http, fe);
      stream.Flush();
    }
    if (!fed && !stream.why()) {
      // The kept bytes cannot be read back: the block is fetched whole.
      job.onDisk = 0;
      streamed_.Update(job, 0);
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
      streamed_.Forget(job);
      return true;
    }
    r3dHttpFS::LogRefused(fe, why);
    job.onDisk = 0;
    streamed_.Update(job, 0);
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

// ---- Resuming at the next start -------------------------------------------
//
// The record "<list>.part" beside the list names each streamed block that
// had bytes at its place when the list was last saved: its published entry,
// its place and how many of its bytes were there. It is written before the
// list, so whichever of the two a cut-off run left, a place it names either
// lies past every block the list names or is refused. Nothing in it is taken
// on trust: a block resumes only when this build publishes the same entry
// and its place is free, and its bytes are checked again as they are read
// back.
namespace {
constexpr uint32_t kResumeMagic = 0x70667261;  // "arfp"
constexpr uint32_t kResumeVersion = 1;
constexpr size_t kResumeMaxBlocks = 1024;
#pragma pack(push, 1)
struct ResumeHeader {
  uint32_t magic, version, count, crc;  // crc of the records
};
struct ResumeRecord {
  r3dFileEntry published;
  uint8_t volume;
  uint32_t offset;
  uint32_t onDisk;
};
#pragma pack(pop)

std::string ResumePath(const r3dFileSystem& fs) {
  char list[512];
  fs.MakeFileName(0, list, sizeof(list));
  return std::string(list) + ".part";
}

bool SamePublished(const r3dFileEntry& a, const r3dFileEntry& b) {
  return std::memcmp(a.name, b.name, sizeof(a.name)) == 0 && a.method == b.method && a.volume == b.volume &&
         uint32_t{a.offset} == uint32_t{b.offset} && uint32_t{a.size} == uint32_t{b.size} &&
         uint32_t{a.csize} == uint32_t{b.csize} && uint32_t{a.crc32} == uint32_t{b.crc32};
}
}  // namespace

void CUpdater::SaveResumeRecord() {
  const std::vector<StreamedBlocks::Block> started = streamed_.Started();
  const std::string path = ResumePath(fswork_);
  if (started.empty()) {
    r3dRemoveFile(path.c_str());
    return;
  }
  std::vector<ResumeRecord> records;
  for (const StreamedBlocks::Block& b : started) {
    if (records.size() == kResumeMaxBlocks) break;
    ResumeRecord r;
    r.published = b.published;
    r.volume = static_cast<uint8_t>(b.volume);
    r.offset = b.offset;
    r.onDisk = b.onDisk;
    records.push_back(r);
  }
  ResumeHeader h{kResumeMagic, kResumeVersion, static_cast<uint32_t>(records.size()),
                 r3dCRC32(records.data(), records.size() * sizeof(ResumeRecord))};
  std::string image(reinterpret_cast<const char*>(&h), sizeof(h));
  image.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(ResumeRecord));
  const std::string temp = path + ".tmp";
  // A record that cannot be written costs only the resume.
  if (r3dReplaceFile(path.c_str(), temp.c_str(), image.data(), image.size(), 0644, false).failed !=
      r3dWriteResult::DONE)
    r3dLogWrite("can't write %s\n", path.c_str());
}

void CUpdater::DropResumeRecord() { r3dRemoveFile(ResumePath(fswork_).c_str()); }

void CUpdater::ResumeStreamedBlocks() {
  streamed_.Clear();
  const std::string path = ResumePath(fswork_);
  std::string image;
  if (!r3dReadWholeFile(path.c_str(), &image, sizeof(ResumeHeader) + kResumeMaxBlocks * sizeof(ResumeRecord)))
    return;
  ResumeHeader h;
  if (image.size() < sizeof(h)) return;
  std::memcpy(&h, image.data(), sizeof(h));
  std::vector<ResumeRecord> records;
  if (h.magic != kResumeMagic || h.version != kResumeVersion || h.count > kResumeMaxBlocks ||
      image.size() != sizeof(h) + size_t{h.count} * sizeof(ResumeRecord)) {
    r3dLogWrite("resume record %s refused\n", path.c_str());
    return;
  }
  records.resize(h.count);
  std::memcpy(records.data(), image.data() + sizeof(h), records.size() * sizeof(ResumeRecord));
  if (r3dCRC32(records.data(), records.size() * sizeof(ResumeRecord)) != h.crc) {
    r3dLogWrite("resume record %s refused\n", path.c_str());
    return;
  }
  // In place order, so that each place must begin past the one before.
  std::sort(records.begin(), records.end(), [](const ResumeRecord& a, const ResumeRecord& b) {
    return a.volume != b.volume ? a.volume < b.volume : uint32_t{a.offset} < uint32_t{b.offset};
  });
  std::vector<UpdateJob*> waiting;
  pipeline_.ForEachQueued([&](UpdateJob& job) {
    if (Streams(*job.fe) && job.volume < 0) waiting.push_back(&job);
  });
  for (const ResumeRecord& r : records) {
    const uint32_t onDisk = r.onDisk;
    for (UpdateJob* job : waiting) {
      const r3dFileEntry& fe = *job->fe;
      if (job->volume >= 0 || !SamePublished(r.published, fe) || onDisk == 0 ||
          onDisk > fe.csize + R3D_FS_BLOCK_HEADER_SIZE)
        continue;
      if (!fswork_.ReserveBlockAt(r.volume, r.offset, fe.csize)) break;
      job->volume = r.volume;
      job->offset = r.offset;
      job->onDisk = onDisk;
      streamed_.Track(*job);
      r3dLogWrite("resuming %s after %u of %u bytes\n", fe.name, onDisk, fe.csize + R3D_FS_BLOCK_HEADER_SIZE);
      break;
    }
  }
}
