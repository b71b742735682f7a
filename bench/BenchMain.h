// The main of the Google Benchmark programs: the library's own, run in a
// folder of its own (OwnFolder.h).
#pragma once

#include "OwnFolder.h"

#include <benchmark/benchmark.h>

namespace mbench {

// Google Benchmark's own main, run in a folder of its own.
inline int RunInOwnFolder(int argc, char** argv) {
  OwnFolder folder;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace mbench
