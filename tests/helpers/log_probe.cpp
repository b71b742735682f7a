// Writes log lines the way a test asks, in its current directory, so that
// each case starts a process (and a log) of its own.
//   log_probe lines TEXT...     one line per argument
//   log_probe long N DEPTH      a message of N 'x' at scope depth DEPTH
//   log_probe scopes            nested scopes, then a scope end at depth 0
//   log_probe warning TEXT      a content warning
//   log_probe fatal TEXT        r3dFatal
//   log_probe assert            a failing r3d_assert
#include "r3d.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "lines") {
    for (int i = 2; i < argc; ++i) r3dLogWrite("%s\n", argv[i]);
  } else if (mode == "long" && argc == 4) {
    std::string msg(std::atoi(argv[2]), 'x');
    std::vector<std::unique_ptr<r3dLogScope>> scopes;
    for (int d = 0; d < std::atoi(argv[3]); ++d)
      scopes.push_back(std::make_unique<r3dLogScope>("scope %d\n", d));
    r3dLogWrite("%s\n", msg.c_str());
  } else if (mode == "scopes") {
    r3dLogWrite("top\n");
    {
      r3dLogScope outer("outer\n");
      r3dLogWrite("in outer\n");
      {
        r3dLogScope inner("inner\n");
        r3dLogWrite("in inner\n");
      }
      r3dLogWrite("back in outer\n");
    }
    r3dLogWrite("top again\n");
    {
      auto stray = std::make_unique<r3dLogScope>("stray\n");
      gLogIndentLevel = 0;  // something else reset the depth
      stray.reset();
    }
    r3dLogWrite("depth %d\n", gLogIndentLevel.load());
  } else if (mode == "warning" && argc == 3) {
    r3dContentWarning("Failed to load texture '%s'\n", argv[2]);
  } else if (mode == "fatal" && argc == 3) {
    r3dFatal("%s", argv[2]);
  } else if (mode == "assert") {
    int answer = 41;
    r3d_assert(answer == 42);
  } else {
    return 2;
  }
  return 0;
}
