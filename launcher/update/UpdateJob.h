// One file to bring into the local archive: made by the update list, held by
// one owner at a time (the pipeline's lists, a worker, a check thread, the
// main thread once it is finished) and freed with its last owner.
#pragma once

#include "CkByteData.h"
#include "r3dFileSystem.h"

struct UpdateJob {
  bool fromInc = false;              // fetch from remoteInc_, else remoteBase_
  const r3dFileEntry* fe = nullptr;  // the published entry, owned by its r3dHttpFS
  CkByteData data;                   // the stored bytes once downloaded
  int failures = 0;                  // attempts that failed, transfers and checks
  bool checked = true;               // false: data holds a received block still to check
  bool pauseFirst = false;           // a check refused its block: wait before fetching again
};
