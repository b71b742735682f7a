// vqpack: publishes a game build from a folder.
#include "BuildSettings.h"
#include "CliArgs.h"
#include "PackBuild.h"
#include "PackOptions.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstdio>
#include <thread>

namespace {

// Used as a printf format: the two %s take the archive base name and the game executable, in that
// order. A new default shown here needs its argument in PrintUsage at the same position, and a
// literal percent sign must be doubled.
const char kUsage[] =
    "Usage: vqpack build --src DIR --out DIR --build-time \"YYYY-MM-DD HH:MM\" [options]\n"
    "\n"
    "Publishes the files under --src as a game build: the archive <base>_00.bin\n"
    "(file list) and <base>_01.bin.. (volumes) in --out, optionally an incremental\n"
    "archive with only the files that differ from a previous build, and vq.xml.\n"
    "Copy the output folders to the content server as they are, or publish into\n"
    "the served folder: the new build is written beside the live one and switched\n"
    "in at the end (the lists, then vq.xml, by renames); the previous build's\n"
    "volumes stay until the next run.\n"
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
    "  --prev DIR            folder of the previous build's archive (may be --out)\n"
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

// Returns the status so that main can report and leave in one statement; status 2 keeps a wrong
// command line apart from a failed build, which is 1.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "vqpack: %s\nTry 'vqpack --help'.\n", why.c_str());
  return TOOL_EXIT_USAGE;
}

}  // namespace

// Sets up the process, parses the command, turns the options into PackOptions and hands them to
// PackBuild, whose status becomes the exit status. Everything wrong with the command line is
// answered before PackBuild starts.
int main(int argc, char** argv) {
  // Takes the addresses of argc and argv and may replace both, so it has to run before either is
  // read.
  r3dUtf8Arguments(&argc, &argv);
  // File buffers come and go on many threads: the process is to grow with
  // the largest file, not with the size of the build.
  r3dGiveBackLargeBuffers();
  // Usage goes to stderr with the usage status here, but to stdout with status 0 when the user
  // asked for it.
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
  // Parsing starts at index 2, behind the program name and the command.
  if (!args.Parse(argc, argv, 2, PackOptionList())) return UsageError(args.Error());
  // Answered before ReadPackOptions, so "vqpack build --help" works without the required options.
  if (args.Has("help")) {
    PrintUsage(stdout);
    return TOOL_EXIT_OK;
  }
  r3dSetLogPath(args.Get("log").c_str());
  // Has to be in place before PackBuild, so that a fatal error in the archive code already ends
  // with the one-line message.
  PackReportFailures();

  PackDefaults defaults;
  defaults.baseName = gArchiveBaseName;
  defaults.gameExe = gGameExeName;
  unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown, which becomes 1 thread; 12 cores
  // give 12 and 32 give 16. An explicit --jobs may go beyond this, up to 64.
  defaults.jobs = hw == 0 ? 1 : (hw < 16 ? hw : 16);
  PackOptions o;
  std::string why = ReadPackOptions(args, defaults, o);
  if (!why.empty()) return UsageError(why);
  return PackBuild(o);
}
