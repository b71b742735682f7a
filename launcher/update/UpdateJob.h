// One file to bring into the local archive: made by the update list, held by
// one owner at a time (the pipeline's lists, a worker, a check thread, the
// main thread once it is finished) and freed with its last owner.
#pragma once

#include "CkByteData.h"
#include "r3dFileSystem.h"

#include <cstdint>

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
