// vqtool: looks into a game-data archive.
#include "BuildSettings.h"
#include "Commands.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstdio>
#include <cstring>

namespace {

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing.
// The two trailing arguments fill the two %s in order.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "Usage: vqtool COMMAND ARCHIVE [args] [options]\n"
               "\n"
               "ARCHIVE is a folder holding <base>_00.bin (base name %s unless\n"
               "--base-name NAME says otherwise), the file list <base>_00.bin itself, or the\n"
               "base path (dir/%s). A published archive is named the same ways by its\n"
               "http:// or https:// URL (a folder URL ends with '/'); its blocks are fetched\n"
               "by range and checked as the launcher does. Names inside use '\\' or '/' and\n"
               "any case.\n"
               "\n"
               "Commands:\n",
               gArchiveBaseName, gArchiveBaseName);
  // The same table drives the dispatch in main, so a command added there is listed here too.
  for (const ToolCommand& c : ToolCommands())
    std::fprintf(out, "  %-8s %s\n           %s\n", c.name, c.synopsis, c.summary);
  // For example, vol 0 is <base>_01.bin, because _00 is the file list.
  std::fprintf(out, "\n"
                    "In ls, vol is the volume index: its file is <base>_<vol + 1>.bin.\n"
                    "Every command also takes --log FILE (write the engine log to FILE).\n"
                    "\n"
                    "Exit status: 0 done, 1 failed or damage found, 2 wrong command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any use of argc or argv, since it gets both by address and can replace them.
  r3dUtf8Arguments(&argc, &argv);
  if (argc < 2) {
    PrintUsage(stderr);
    return TOOL_EXIT_USAGE;
  }
  const char* name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h") || !std::strcmp(name, "help")) {
    PrintUsage(stdout);
    return TOOL_EXIT_OK;
  }
  for (const ToolCommand& c : ToolCommands()) {
    if (std::strcmp(c.name, name) != 0) continue;
    // Works on a copy, so adding the shared --log option leaves the command's own table entry
    // unchanged.
    std::vector<ToolOption> options = c.options;
    options.push_back({"log", true, false});
    ToolArgs args;
    // Parsing starts at index 2, past the program and command names.
    if (!args.Parse(argc, argv, 2, options)) {
      std::fprintf(stderr, "vqtool %s: %s\nTry 'vqtool --help'.\n", name, args.Error().c_str());
      return TOOL_EXIT_USAGE;
    }
    if (args.Has("help")) {
      std::printf("Usage: vqtool %s %s\n%s\n", c.name, c.synopsis, c.summary);
      return TOOL_EXIT_OK;
    }
    // Set before the command runs, so that its log output goes to the chosen file.
    r3dSetLogPath(args.Get("log").c_str());
    return c.run(args);
  }
  // Reached only when no name matched exactly; case counts, so "LS" does not find "ls".
  std::fprintf(stderr, "vqtool: unknown command '%s'\nTry 'vqtool --help'.\n", name);
  return TOOL_EXIT_USAGE;
}
