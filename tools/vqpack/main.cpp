// vqpack: publishes a game build from a folder.
#include "BuildSettings.h"
#include "BuildTime.h"
#include "CliArgs.h"
#include "PackBuild.h"
#include "BuildDescriptor.h"
#include "r3d.h"
#include "r3dFileSystem.h"

#include <cctype>
#include <malloc.h>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const char kUsage[] =
    "Usage: vqpack build --src DIR --out DIR --build-time \"YYYY-MM-DD HH:MM\" [options]\n"
    "\n"
    "Publishes the files under --src as a game build: the archive <base>_00.bin\n"
    "(file list) and <base>_01.bin.. (volumes) in --out, optionally an incremental\n"
    "archive with only the files that differ from a previous build, and vq.xml.\n"
    "Copy the output folders to the content server as they are.\n"
    "\n"
    "Options:\n"
    "  --src DIR             folder holding the build's files (required)\n"
    "  --out DIR             folder for the full archive, made if missing (required)\n"
    "  --build-time TIME     build time \"YYYY-MM-DD HH:MM\"; it is the build version\n"
    "                        the launcher compares, so every build needs its own (required)\n"
    "  --base-name NAME      archive base name (default: %s)\n"
    "  --base-url URL        URL of the folder --out is published at; writes vq.xml\n"
    "  --xml FILE            where vq.xml goes (default: <out>/vq.xml)\n"
    "  --game-exe PATTERN    the game executable, kept as a plain file by the\n"
    "                        launcher (default: %s; \"\" for none)\n"
    "  --extract PATTERN     more files kept as plain files (repeatable); patterns\n"
    "                        match the whole relative path ignoring case: '*' and\n"
    "                        '?' within one folder level, '[a-z]', '**' any levels\n"
    "  --prev DIR            folder of the previous build's archive\n"
    "  --prev-base-name NAME its base name (default: the base name)\n"
    "  --inc-out DIR         folder for the incremental archive (needs --prev)\n"
    "  --inc-base-name NAME  its base name (default: the base name)\n"
    "  --inc-url URL         URL of the folder --inc-out is published at (needed\n"
    "                        with --base-url and --inc-out)\n"
    "  --allow-http          accept http:// for --base-url and --inc-url (only for a\n"
    "                        launcher built to take game data over plain HTTP)\n"
    "  --volume-size BYTES   volume size limit, suffix K/M/G allowed (default and\n"
    "                        most: 1G)\n"
    "  --jobs N              compression threads (default: one per core, up to 16)\n"
    "  --no-progress         no progress line on a terminal\n"
    "  --log FILE            write the engine log to FILE\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status: 0 published, 1 failed, 2 wrong command line.\n";

void PrintUsage(FILE* out) { std::fprintf(out, kUsage, gArchiveBaseName, gGameExeName); }

int UsageError(const std::string& why) {
  std::fprintf(stderr, "vqpack: %s\nTry 'vqpack --help'.\n", why.c_str());
  return TOOL_EXIT_USAGE;
}

// Base names become file names and parts of URLs: keep them plain.
bool IsPlainName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // File buffers come and go on many threads; with glibc's sliding mmap
  // threshold they would stay in per-thread arenas after being freed, and
  // the process would grow with the size of the build instead of the
  // largest file. Big buffers are mapped and given back at once instead.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (argc < 2) {
    PrintUsage(stderr);
    return TOOL_EXIT_USAGE;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return TOOL_EXIT_OK;
  }
  if (command != "build") return UsageError("unknown command '" + command + "'");

  ToolArgs args;
  const std::vector<ToolOption> options = {
      {"src", true, false},           {"out", true, false},
      {"build-time", true, false},    {"base-name", true, false},
      {"base-url", true, false},      {"xml", true, false},
      {"game-exe", true, false},      {"extract", true, true},
      {"prev", true, false},          {"prev-base-name", true, false},
      {"inc-out", true, false},       {"inc-base-name", true, false},
      {"inc-url", true, false},       {"volume-size", true, false},
      {"jobs", true, false},          {"no-progress", false, false},
      {"log", true, false},           {"allow-http", false, false},
  };
  if (!args.Parse(argc, argv, 2, options)) return UsageError(args.Error());
  if (args.Has("help")) {
    PrintUsage(stdout);
    return TOOL_EXIT_OK;
  }
  if (!args.Operands().empty()) return UsageError("unexpected argument '" + args.Operands()[0] + "'");
  r3dSetLogPath(args.Get("log").c_str());

  PackOptions o;
  o.srcDir = args.Get("src");
  o.outDir = args.Get("out");
  if (o.srcDir.empty()) return UsageError("--src is required");
  if (o.outDir.empty()) return UsageError("--out is required");
  if (!args.Has("build-time")) return UsageError("--build-time is required");
  std::string why;
  if (!ParseBuildTime(args.Get("build-time"), o.buildVersion, why)) return UsageError(why);

  o.baseName = args.Get("base-name", gArchiveBaseName);
  o.prevDir = args.Get("prev");
  o.prevBaseName = args.Get("prev-base-name", o.baseName);
  o.incOutDir = args.Get("inc-out");
  o.incBaseName = args.Get("inc-base-name", o.baseName);
  for (const std::string& n : {o.baseName, o.prevBaseName, o.incBaseName})
    if (!IsPlainName(n)) return UsageError("base name '" + n + "' must be 1-64 of A-Z a-z 0-9 _ - .");
  if (o.incOutDir.empty() != o.prevDir.empty())
    return UsageError("--prev and --inc-out go together");

  o.baseUrl = args.Get("base-url");
  o.incUrl = args.Get("inc-url");
  if (args.Has("base-url") && !IsPublishableUrl(o.baseUrl))
    return UsageError("--base-url must be an http:// or https:// URL");
  if (args.Has("inc-url") && !IsPublishableUrl(o.incUrl))
    return UsageError("--inc-url must be an http:// or https:// URL");
  // A launcher takes its game data over https only, unless it was built
  // otherwise; a plain-HTTP publish would fail at every player.
  for (const auto& [option, url] : {std::pair{"--base-url", &o.baseUrl}, {"--inc-url", &o.incUrl}}) {
    if (!args.Has("allow-http") && url->compare(0, 7, "http://") == 0)
      return UsageError(std::string(option) +
                        " is plain http://: the launcher takes game data over https only "
                        "(--allow-http for a launcher built without that rule)");
  }
  if (!o.baseUrl.empty() && !o.incOutDir.empty() && o.incUrl.empty())
    return UsageError("--inc-url is needed with --base-url and --inc-out");
  if (!o.incUrl.empty() && (o.baseUrl.empty() || o.incOutDir.empty()))
    return UsageError("--inc-url needs --base-url and --inc-out");
  if (args.Has("xml") && o.baseUrl.empty()) return UsageError("--xml needs --base-url");
  o.xmlPath = args.Get("xml", o.outDir + "/vq.xml");

  o.gameExe = args.Get("game-exe", gGameExeName);
  o.extractPatterns = args.GetAll("extract");

  unsigned long long volumeSize = R3D_FS_DEFAULT_MAX_VOLUME_SIZE;
  if (args.Has("volume-size") &&
      (!ParseByteCount(args.Get("volume-size"), volumeSize) || volumeSize < 16 ||
       volumeSize > R3D_FS_DEFAULT_MAX_VOLUME_SIZE))
    return UsageError("--volume-size must be a byte count from 16 to 1G");
  o.volumeSize = volumeSize;

  unsigned hw = std::thread::hardware_concurrency();
  o.jobs = hw == 0 ? 1 : (hw < 16 ? hw : 16);
  if (args.Has("jobs")) {
    unsigned long long jobs = 0;
    if (!ParseByteCount(args.Get("jobs"), jobs) || jobs > 64 ||
        args.Get("jobs").find_first_not_of("0123456789") != std::string::npos)
      return UsageError("--jobs must be a number from 1 to 64");
    o.jobs = static_cast<unsigned>(jobs);
  }

  o.progress = !args.Has("no-progress");
  return PackBuild(o);
}
