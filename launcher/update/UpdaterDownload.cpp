// The updater's side of the downloads: one attempt at a job's block from the
// published archive it comes from. The workers, the check threads and the
// retries are the pipeline's (DownloadPipeline.cpp).
#include "HttpDownload.h"
#include "UpdateJob.h"
#include "Updater.h"
#include "r3dHttpFS.h"

bool CUpdater::FetchOnce(int dlIdx, UpdateJob& job) {
  r3dHttpFS& remote = job.fromInc ? remoteInc_ : remoteBase_;
  // It zeroes the worker's record.
  HttpDownload http(&dlProgress_[dlIdx]);
  // A round that failed is not waited out block by block.
  http.SetAbortFlag(&pipeline_.Ending());
  return remote.FetchBlock(job.data, http, job.fe);
}
