// vqpack's work: turn a folder into a published game build. The full archive
// holds every file; the optional incremental archive only the files whose
// contents differ from a previous build (new ones included); vq.xml tells the
// launcher the build version and where both archives are. The archives are
// written with the engine's own r3dFileSystem, block by block, so a build is
// exactly what the launcher reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackOptions {
  std::string srcDir;                        // the build's files
  std::string outDir;                        // the full archive goes here
  std::string baseName;                      // archive base name ("VQ")
  uint32_t buildVersion = 0;                 // packed build time
  std::vector<std::string> extractPatterns;  // FE_EXTRACTED, besides gameExe
  std::string gameExe;                       // always extracted; "" = none
  std::string prevDir, prevBaseName;         // previous build, for the increment
  std::string incOutDir, incBaseName;        // incremental archive
  std::string baseUrl, incUrl;               // folder URLs; vq.xml only with baseUrl
  std::string xmlPath;                       // where vq.xml goes
  uint64_t volumeSize = 0;                   // volume size limit
  unsigned jobs = 1;                         // compression threads
  bool progress = false;                     // progress line allowed (terminal, large input)
};

// Runs the whole publication and returns the exit status: TOOL_EXIT_OK, or
// TOOL_EXIT_FAILURE after a one-line reason on stderr. A summary goes to
// stdout. The new build is written beside a live one under the same names
// and replaces it only at the end (PackBuild.cpp says how), so a folder being
// served always serves one whole build; the live build's volumes stay until
// the next run.
int PackBuild(const PackOptions& options);

// Makes a fatal error of the archive code (a block that cannot be written,
// a full disk) end vqpack as its other failures do: one line "vqpack: TEXT:
// errno text" on stderr, the files this run made removed, exit status 1, no
// box and no crash report. Wraps the file system's call table in use (to
// learn the failed call's errno), so a test installs its own table first.
void PackReportFailures();
