/*
 * Implements vqtool's commands on top of ArchiveSource and lists them in the table that
 * ToolCommands returns. A runner gets the parsed arguments, opens the archive through OpenFirst,
 * does its work through the source's interface and returns the exit status. Wrong arguments end
 * through Usage and other failures through Fail, so the two keep different statuses. The runners
 * share no changing state; each holds its source until it returns.
 */
#include "Commands.h"

#include "ArchiveSource.h"
#include "BuildSettings.h"
#include "ToolFiles.h"
#include "r3dFileSystem.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "vqtool: %s\n", why.c_str());
  return TOOL_EXIT_FAILURE;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "vqtool: %s\nTry 'vqtool --help'.\n", why.c_str());
  return TOOL_EXIT_USAGE;
}

// The name sits in a fixed field that need not end in a zero byte, so the length is bounded by the
// field.
std::string EntryName(const r3dFileEntry& fe) {
  return std::string(fe.name, strnlen(fe.name, sizeof(fe.name)));
}

// Opens the archive of the first operand; `minOperands` counts it.
std::unique_ptr<ArchiveSource> OpenFirst(const ToolArgs& args, size_t minOperands, size_t maxOperands,
                                         int& status) {
  // The callers look at the returned pointer first: status is written when it is null and left
  // alone on success. Operand counts include the archive itself, so 1, 1 means an archive and
  // nothing else.
  const auto& ops = args.Operands();
  if (ops.size() < minOperands || ops.size() > maxOperands) {
    status = Usage(ops.empty() ? "no archive given" : "wrong number of arguments");
    return nullptr;
  }
  std::string why;
  auto source = OpenArchiveSource(ops[0], args.Get("base-name", gArchiveBaseName), why);
  if (!source) status = Fail(why);
  return source;
}

// Returns either a literal or buf, so the result must not outlive the caller's buffer. An unknown
// method 7 is shown as "?7" instead of stopping the listing.
const char* MethodText(uint8_t method, char* buf, size_t size) {
  if (method == FS_METHOD_STORED) return "stored";
  if (method == FS_METHOD_ZLIB) return "zlib";
  std::snprintf(buf, size, "?%u", method);
  return buf;
}

int RunLs(const ToolArgs& args) {
  int status = TOOL_EXIT_OK;
  auto source = OpenFirst(args, 1, 1, status);
  if (!source) return status;
  std::printf("%10s %10s %-6s %-8s %-8s %-16s %s\n", "size", "csize", "method", "crc32", "flags",
              "vol:offset", "name");
  for (int i = 0; i < source->NumFiles(); ++i) {
    const r3dFileEntry& fe = source->Entry(i);
    char method[16], place[32];
    // Volume numbers count from 0 while file number 0 is the list, so "0:4096" lies in
    // <base>_01.bin.
    if (fe.volume == R3D_FS_NO_VOLUME)
      std::snprintf(place, sizeof(place), "-");
    else
      std::snprintf(place, sizeof(place), "%u:%u", fe.volume, fe.offset);
    std::printf("%10u %10u %-6s %08x %08x %-16s %s\n", fe.size, fe.csize,
                MethodText(fe.method, method, sizeof(method)), fe.crc32, fe.flags, place,
                EntryName(fe).c_str());
  }
  // The rows may still sit in stdout's buffer; flushing lets a full disk or closed pipe turn into
  // a failure status.
  return std::fflush(stdout) == 0 ? TOOL_EXIT_OK : Fail("cannot write the listing");
}

int RunInfo(const ToolArgs& args) {
  int status = TOOL_EXIT_OK;
  auto source = OpenFirst(args, 1, 1, status);
  if (!source) return status;
  unsigned long long size = 0, stored = 0;
  int extracted = 0;
  // Counted apart: a build published beside a live one uses the volume
  // numbers that one left free, not always 1 to N.
  bool usedVolume[R3D_FS_MAX_VOLUMES] = {};
  for (int i = 0; i < source->NumFiles(); ++i) {
    const r3dFileEntry& fe = source->Entry(i);
    // Entries without a valid block add nothing to the sums, yet NumFiles below still counts them.
    if (!fe.IsValid()) continue;
    size += fe.size;
    stored += fe.csize;
    // The volume number comes from the file list, so it is bounded before it indexes the array.
    if (fe.volume < R3D_FS_MAX_VOLUMES) usedVolume[fe.volume] = true;
    extracted += (fe.flags & FE_EXTRACTED) != 0;
  }
  // With blocks in volumes 3 and 4 this gives 2, where the highest number would mislead.
  const int volumes = static_cast<int>(std::count(std::begin(usedVolume), std::end(usedVolume), true));
  char when[64];
  FormatBuildVersion(source->BuildVersion(), when);
  std::printf("archive:   %s\nbuild:     %s (%u)\nfiles:     %d (%d kept as plain files)\n"
              "size:      %llu bytes\nstored:    %llu bytes in %d volume(s)\n",
              source->Label().c_str(), when, source->BuildVersion(), source->NumFiles(), extracted, size,
              stored, volumes);
  return TOOL_EXIT_OK;
}

int RunCat(const ToolArgs& args) {
  int status = TOOL_EXIT_OK;
  auto source = OpenFirst(args, 2, 2, status);
  if (!source) return status;
  const std::string& name = args.Operands()[1];
  const r3dFileEntry* fe = source->Find(name);
  if (!fe) return Fail("no file " + name + " in " + source->Label());
  std::string data, why;
  // The whole file is unpacked and checked before a byte goes out, so a damaged one gives an error
  // and no partial output.
  if (!source->Read(*fe, data, why)) return Fail(name + ": " + why);
  if (!WriteAll(STDOUT_FILENO, data))
    return Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  return TOOL_EXIT_OK;
}

int RunExtract(const ToolArgs& args) {
  if (!args.Has("to")) return Usage("extract needs --to DIR");
  std::string folder = args.Get("to"), why;
  if (folder.empty()) return Usage("--to needs a folder");
  int status = TOOL_EXIT_OK;
  // The largest size_t means no upper limit on the names.
  auto source = OpenFirst(args, 1, ~size_t{0}, status);
  if (!source) return status;
  // Made after the archive has opened, so a mistyped archive name leaves no new folder behind.
  if (!MakeFolders(folder, why)) return Fail(why);

  // Points at entries owned by the source, which has to stay alive through the extraction loop.
  std::vector<const r3dFileEntry*> chosen;
  const auto& ops = args.Operands();
  if (ops.size() == 1) {
    for (int i = 0; i < source->NumFiles(); ++i) chosen.push_back(&source->Entry(i));
  } else {
    // Names are all looked up before anything is written: one unknown name ends the command with
    // no file extracted. A name given twice is extracted and counted twice.
    for (size_t i = 1; i < ops.size(); ++i) {
      const r3dFileEntry* fe = source->Find(ops[i]);
      if (!fe) return Fail("no file " + ops[i] + " in " + source->Label());
      chosen.push_back(fe);
    }
  }
  int failed = 0;
  for (const r3dFileEntry* fe : chosen) {
    // One bad file does not stop the others. Of 5 files with 1 failure the summary says 4
    // extracted, 1 failed, and the exit status is 1.
    if (!source->Extract(*fe, folder, why)) {
      std::fprintf(stderr, "vqtool: %s: %s\n", EntryName(*fe).c_str(), why.c_str());
      ++failed;
    }
  }
  std::printf("%zu file(s) extracted to %s", chosen.size() - failed, folder.c_str());
  if (failed) std::printf(", %d failed", failed);
  std::printf("\n");
  return failed ? TOOL_EXIT_FAILURE : TOOL_EXIT_OK;
}

int RunVerify(const ToolArgs& args) {
  if (args.Has("deep") && args.Has("shallow")) return Usage("--deep and --shallow exclude each other");
  int status = TOOL_EXIT_OK;
  auto source = OpenFirst(args, 1, 1, status);
  if (!source) return status;
  std::vector<std::string> problems;
  // Deep is simply the absence of --shallow; --deep itself matters just for the conflict test
  // above.
  source->Verify(!args.Has("shallow"), !args.Has("no-progress"), problems);
  for (const std::string& p : problems) std::fprintf(stderr, "vqtool: %s\n", p.c_str());
  if (!problems.empty()) {
    // One entry can yield several problems, and the file count is that of the whole archive, not
    // of the damaged files.
    std::printf("%s: DAMAGED, %zu problem(s) in %d file(s)\n", source->Label().c_str(), problems.size(),
                source->NumFiles());
    return TOOL_EXIT_FAILURE;
  }
  std::printf("%s: OK, %d file(s) %s\n", source->Label().c_str(), source->NumFiles(),
              args.Has("shallow") ? "in place" : "read back and checked");
  return TOOL_EXIT_OK;
}

int RunFrag(const ToolArgs& args) {
  int status = TOOL_EXIT_OK;
  auto source = OpenFirst(args, 1, 1, status);
  if (!source) return status;
  double ratio = 0;
  uint64_t stored = 0;
  std::string why;
  if (!source->Fragmentation(ratio, stored, why)) return Fail(why);
  // The ratio is holes over stored bytes, so multiplying back gives the holes: 0.25 with 1000
  // stored bytes prints 25.00% and 250 bytes.
  std::printf("%s: fragmentation %.2f%% (holes %.0f bytes, stored %llu bytes); the launcher "
              "compacts from 30%%\n",
              source->Label().c_str(), ratio * 100.0, ratio * static_cast<double>(stored),
              static_cast<unsigned long long>(stored));
  return TOOL_EXIT_OK;
}

// Shared by every command, since OpenFirst reads it for each of them.
const ToolOption kBaseName{"base-name", true, false};

}  // namespace

// Built on the first call and kept for the life of the program, so references into it stay valid.
// The initialisers follow ToolCommand's field order; a runner reads just the options its own entry
// declares, so a new option has to be added in both places.
const std::vector<ToolCommand>& ToolCommands() {
  static const std::vector<ToolCommand> commands = {
      {"ls",
       "ARCHIVE",
       "list every file: size, csize, method, crc32, flags, vol:offset, name",
       {kBaseName},
       RunLs},
      {"info", "ARCHIVE", "build version, file count and sizes", {kBaseName}, RunInfo},
      {"cat", "ARCHIVE NAME", "write one file to standard output", {kBaseName}, RunCat},
      {"extract",
       "ARCHIVE [NAME...] --to DIR",
       "write files (all by default) under DIR",
       {kBaseName, {"to", true, false}},
       RunExtract},
      {"verify",
       "ARCHIVE [--deep | --shallow]",
       "check every entry, block and CRC-32 (--deep, the default; --shallow: the\n"
       "           block markers only, as the launcher does before Play); exit status 1\n"
       "           on damage",
       {kBaseName, {"deep", false, false}, {"shallow", false, false}, {"no-progress", false, false}},
       RunVerify},
      {"frag", "ARCHIVE", "holes between blocks relative to the stored bytes", {kBaseName}, RunFrag},
  };
  return commands;
}
