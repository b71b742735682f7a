// The process's end and the signals that ask for it.
#include "r3dPlatform.h"

#include <csignal>
#include <unistd.h>

namespace {
volatile sig_atomic_t gStopSignal = 0;
void OnStopSignal(int) { gStopSignal = 1; }
}  // namespace

void r3dExitNow(int code) { _exit(code); }

void r3dIgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void r3dCatchStopSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

bool r3dStopSignalReceived() { return gStopSignal != 0; }
