// Taskbar progress through the shell's taskbar list (ITaskbarList3).
#include "r3dPlatform.h"

#include "Win32Util.h"
#include "r3d.h"

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>

namespace {

// Made once on the window thread and kept for the life of the process,
// which ends without tearing anything down.
ITaskbarList3* gTaskbar = nullptr;
bool gTried = false;

bool NoTaskbar(const char* step, HRESULT hr) {
  r3dLogWrite("No taskbar progress: %s failed (0x%08lx)\n", step, static_cast<unsigned long>(hr));
  return false;
}

}  // namespace

bool r3dCreateTaskbarList() {
  if (gTried) return gTaskbar != nullptr;
  gTried = true;
  // An apartment of its own for the window thread; one already made in the
  // other model (RPC_E_CHANGED_MODE) serves as well for an in-process object.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return NoTaskbar("CoInitializeEx", init);
  ITaskbarList3* list = nullptr;
  const HRESULT made = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                                        reinterpret_cast<void**>(&list));
  if (FAILED(made) || !list) return NoTaskbar("CoCreateInstance(TaskbarList, ITaskbarList3)", made);
  // The list takes no other call before it.
  const HRESULT ready = list->HrInit();
  if (FAILED(ready)) {
    list->Release();
    return NoTaskbar("ITaskbarList3::HrInit", ready);
  }
  gTaskbar = list;
  return true;
}

bool r3dHasTaskbarList() { return gTaskbar != nullptr; }

void r3dSetTaskbarState(void* window, r3dTaskbarState state) {
  if (!gTaskbar || !window) return;
  // The button may not be there yet, or the shell may have restarted: a
  // failed call changes nothing, and the next one tries again.
  gTaskbar->SetProgressState(static_cast<HWND>(window),
                             state == R3D_TASKBAR_NORMAL ? TBPF_NORMAL : TBPF_NOPROGRESS);
}

void r3dSetTaskbarProgress(void* window, uint64_t done, uint64_t total) {
  if (!gTaskbar || !window) return;
  gTaskbar->SetProgressValue(static_cast<HWND>(window), std::min(done, total), total);
}
