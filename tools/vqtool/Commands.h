// vqtool's commands. Each takes its operands and options and returns the
// exit status (TOOL_EXIT_*); results go to stdout, reasons to stderr.
#pragma once

#include "CliArgs.h"

struct ToolCommand {
  const char* name;
  const char* synopsis;  // operands, for the usage text
  const char* summary;
  std::vector<ToolOption> options;
  int (*run)(const ToolArgs& args);
};

// Every command, in the order the usage text lists them.
const std::vector<ToolCommand>& ToolCommands();
