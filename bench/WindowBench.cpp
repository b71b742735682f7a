// The launcher's window on a real X display (Xvfb, which this program
// starts): the CPU an idle window costs, and the CPU one frame of a busy
// main screen takes with the software renderer.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-bench/bench/morvane_window_bench [SECONDS]
//
// Both figures are the launcher's own CPU (the X server's is not counted):
// the idle share is process CPU time over wall time while the window shows
// a finished update and nothing moves; the frame figure is the window
// thread's CPU time per frame, which leaves out the frame pacing's sleeps.
#include "FrameLoop.h"
#include "LauncherWindow.h"
#include "OwnFolder.h"
#include "Resources.h"
#include "Skin.h"
#include "XServer.h"
#include "r3dInput.h"
#include "r3dRender.h"
#include "r3dWindow.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

double ProcessCpuSeconds() {
  rusage u = {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec t = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The main screen at its fullest: background, five news lines with dates,
// the server status, Play lit, the status line and the close control lit.
void BusyFrame(const CUpdater::Snapshot& view) {
  r3dFrameBegin();
  DrawBackground(view.status);
  for (int i = 0; i < 5; ++i) {
    gFontNews->PrintText(43, 366 + 20 * i, 0xFFFFFFFF, "News item %d: balance changes and a new region", i);
    gFontNews->PrintText(667, 366 + 20 * i, 0xFFF3B656, "2026-12-%02d", 20 + i);
  }
  gFontText->PrintText(610, 591, 0xFF99D0ED, "Server Status:");
  gFontText->PrintText(709, 591, 0xFF1FFF39, "ONLINE");
  DrawImage(Skin(RES_IMAGE_PLAY_HOVER), 489, 484, 276, 127, 0xFFFFFFFF);
  DrawStatusLine(view);
  DrawImage(Skin(RES_IMAGE_CLOSE_HOVER), 753, 0, 32, 32, 0xFFFFFFFF);
  r3dFrameEnd();
}

void IdleFrame(const CUpdater::Snapshot& view) {
  r3dFrameBegin();
  DrawBackground(view.status);
  DrawStatusLine(view);
  DrawCloseControl();
  r3dFrameEnd();
}

}  // namespace

int main(int argc, char** argv) {
  mbench::OwnFolder folder;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  mt::XServer x;
  if (!x.Started()) return 1;
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!r3dCreateAppWindow()) return 1;
  SetupLauncherWindow();

  CUpdater::Snapshot view;
  view.status = CUpdater::STATUS_Updating;
  view.message = "Press Play to launch game";
  view.done = view.total = 1;

  // Busy frames first, with the mouse moving over the window (from another
  // thread, whose CPU is not the window's) so the window stays at its full
  // rate.
  std::atomic<bool> busy{true};
  std::thread mouse([&] {
    for (int i = 0; busy; ++i)
      x.XdoTool({"mousemove", std::to_string(300 + i % 200), "300", "sleep", "0.05"});
  });
  int frames = 0;
  const double busyStart = Now(), busyCpu = ThreadCpuSeconds();
  while (Now() - busyStart < seconds) {
    BusyFrame(view);
    ++frames;
  }
  const double perFrame = (ThreadCpuSeconds() - busyCpu) / frames;
  busy = false;
  mouse.join();

  // Then idle: a second without input first, as after a finished update.
  const double settle = Now();
  while (Now() - settle < 2.0) IdleFrame(view);
  int idleFrames = 0;
  const double idleStart = Now(), idleCpu = ProcessCpuSeconds();
  while (Now() - idleStart < seconds) {
    IdleFrame(view);
    ++idleFrames;
  }
  const double idleWall = Now() - idleStart;
  const double idleShare = (ProcessCpuSeconds() - idleCpu) / idleWall;

  std::printf("renderer: %s, vsync: %s\n", r3dRendererName(), r3dHasVSync() ? "yes" : "no");
  std::printf("busy main screen: %d frames in %.1f s (%.0f per second), %.3f ms of CPU per frame\n", frames,
              seconds, frames / seconds, perFrame * 1000.0);
  std::printf("idle window: %d frames in %.1f s (%.1f per second), %.2f %% of one core\n", idleFrames,
              idleWall, idleFrames / idleWall, idleShare * 100.0);
  std::fflush(stdout);
  std::_Exit(0);  // the window is never torn down, as in the launcher
}
