// vqpack's command line turned into PackOptions: every check of the options
// alone, before any file is looked at.
#pragma once

#include "CliArgs.h"
#include "PackBuild.h"

#include <string>
#include <vector>

// What an option left out stands for; the program fills it from its build
// settings and the machine.
struct PackDefaults {
  std::string baseName;  // --base-name
  std::string gameExe;   // --game-exe
  unsigned jobs = 1;     // --jobs
};

// The options "vqpack build" takes.
const std::vector<ToolOption>& PackOptionList();

// Fills `out` from options parsed against PackOptionList(). Returns "" when
// they make a build, else the one-line reason for the usage error.
std::string ReadPackOptions(const ToolArgs& args, const PackDefaults& defaults, PackOptions& out);
