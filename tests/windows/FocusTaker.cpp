// Another program that takes the focus: shows a window, brings it to the
// foreground, sets the event named by its first argument, and keeps the
// window until the event named by its second argument is set.
//   test_focus_taker ACTIVE_EVENT LEAVE_EVENT
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HANDLE active = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE leave = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (!active || !leave) return 1;
  // Wine under load now and then refuses a program's first window while its
  // desktop is busy, for a while; the window is asked for again until it
  // comes (the limit only stops a Wine that never gives one).
  HWND hwnd = nullptr;
  for (int tries = 0; tries < 300 && !hwnd; ++tries) {
    if (tries > 0) Sleep(100);
    hwnd = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                           nullptr, nullptr, nullptr, nullptr);
  }
  if (!hwnd) {
    std::fprintf(stderr, "test_focus_taker: no window: %lu\n", GetLastError());
    return 3;
  }
  SetForegroundWindow(hwnd);
  SetEvent(active);
  while (MsgWaitForMultipleObjects(1, &leave, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  DestroyWindow(hwnd);
  return 0;
}
