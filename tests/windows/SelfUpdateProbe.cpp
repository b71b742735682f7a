// A stand-in launcher for the self-update and command-line tests under
// Wine: the launcher's own start-up pieces (KeepCommandLine,
// FinishSelfUpdate) in a small program, chosen by MORVANE_PROBE:
//   line    keeps its command line and reports it;
//   finish  keeps its command line, finishes a pending self-update and
//           reports whether it did, and the path it runs from;
//   hold    reports that it runs, then runs until the manual-reset event
//           named by MORVANE_PROBE_EVENT is set (an old launcher that does
//           not end).
// Reports go to the file MORVANE_PROBE_OUT names, written beside it and
// renamed into place, so a reader sees all or nothing.
#include "LauncherProcess.h"
#include "SelfUpdateEXE.h"
#include "r3dPlatform.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int Report(const std::string& text) {
  const std::string out = Env("MORVANE_PROBE_OUT"), part = out + ".part";
  if (out.empty() || !r3dWriteFile(part.c_str(), text.data(), text.size(), 0644, R3D_WRITE_FRESH) ||
      !r3dRenameFile(part.c_str(), out.c_str()))
    return 3;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = Env("MORVANE_PROBE");
  if (mode == "line") {
    KeepCommandLine(argc, argv);
    return Report(gCommandLine);
  }
  if (mode == "finish") {
    KeepCommandLine(argc, argv);
    const bool finished = FinishSelfUpdate();
    char exe[4096] = "";
    r3dGetExecutablePath(exe, sizeof(exe));
    return Report(std::string(finished ? "finished " : "normal ") + exe + "\n" + gCommandLine);
  }
  if (mode == "hold") {
    const std::string name = Env("MORVANE_PROBE_EVENT");
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (!release) return 4;
    if (int rc = Report("holding")) return rc;
    return WaitForSingleObject(release, 10 * 60 * 1000) == WAIT_OBJECT_0 ? 0 : 5;
  }
  return 2;
}
