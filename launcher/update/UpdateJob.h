// One file to bring into the local archive: made by the update list, held by
// one owner at a time (the pipeline's lists, a worker, a check thread, the
// main thread once it is finished) and freed with its last owner.
#pragma once

#include "CkByteData.h"
#include "r3dFileSystem.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct UpdateJob {
  bool fromInc = false;              // fetch from remoteInc_, else remoteBase_
  const r3dFileEntry* fe = nullptr;  // the published entry, owned by its r3dHttpFS
  CkByteData data;                   // the bytes received, when they are collected whole
  int failures = 0;                  // attempts that failed, transfers and checks
  bool checked = true;               // false: data holds a received block still to check
  bool pauseFirst = false;           // a check refused its block: wait before fetching again
  // The fetch checked the block itself as it arrived: nothing is left for
  // the pipeline's check.
  bool fetchChecked = false;

  // The block's place in the work archive once reserved (volume -1: none
  // yet); placed once it is written there whole and checked, and only then
  // may the list name it. noRoom: no volume had room for it.
  int volume = -1;
  uint32_t offset = 0;
  bool placed = false;
  bool noRoom = false;
  // Bytes of the block (marker included) that broken transfers left at its
  // place: the next attempt feeds them through the check again and asks
  // only for the rest.
  uint32_t onDisk = 0;
  // Stored bytes this job has added to the update's progress, taken back
  // off when its block is refused.
  uint64_t counted = 0;
};

// The streamed blocks in transfer and the bytes each has at its place, for
// the resume record the periodic save writes beside the list: a run cut off
// in the middle of a large block starts the next one after those bytes.
// Workers change it, the main thread reads it; one short lock.
class StreamedBlocks {
 public:
  struct Block {
    r3dFileEntry published;  // the entry as published, name included
    int volume = -1;         // its place in the work archive
    uint32_t offset = 0;
    uint32_t onDisk = 0;  // block bytes (marker included) at the place
  };
  void Track(const UpdateJob& job) {
    std::lock_guard<std::mutex> guard(m_);
    blocks_[&job] = Block{*job.fe, job.volume, job.offset, job.onDisk};
  }
  void Update(const UpdateJob& job, uint32_t onDisk) {
    std::lock_guard<std::mutex> guard(m_);
    auto it = blocks_.find(&job);
    if (it != blocks_.end()) it->second.onDisk = onDisk;
  }
  void Forget(const UpdateJob& job) {
    std::lock_guard<std::mutex> guard(m_);
    blocks_.erase(&job);
  }
  // A new round starts with none: the jobs of one that ended are gone.
  void Clear() {
    std::lock_guard<std::mutex> guard(m_);
    blocks_.clear();
  }
  // Those with bytes at their place.
  std::vector<Block> Started() const {
    std::lock_guard<std::mutex> guard(m_);
    std::vector<Block> out;
    for (const auto& [job, block] : blocks_)
      if (block.onDisk > 0) out.push_back(block);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::map<const UpdateJob*, Block> blocks_;
};
