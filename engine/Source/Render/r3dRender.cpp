// The renderer over SDL_Renderer: start, frame, presentation pace and the
// recovery after SDL lost its textures.
#include "r3dRender.h"

#include "RenderInternal.h"
#include "r3d.h"
#include "r3dDraw2D.h"
#include "r3dInput.h"
#include "r3dPlatform.h"
#include "r3dWindow.h"

#include <SDL_image.h>
#ifdef _WIN32
#include <SDL_system.h>
#include <d3d9.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

SDL_Renderer* gRenderer = nullptr;
bool gDirect3D = false;  // SDL's Direct3D 9 renderer, whose device can be asked
bool gVSync = false;
bool gDeviceAvailable = false;
bool gLostPending = false;  // SDL reported a loss the next frame end handles
bool gLostMark = false;     // "device is lost" logged, not yet restored
bool gResourcesReleased = false;
int gResetCount = 0;
// Read by whoever watches the frames go by (tests, from their own threads).
std::atomic<uint64_t> gFrames{0};
Clock::duration gFramePeriod{};
Clock::time_point gNextFrame{};
Clock::time_point gLastInput = Clock::now();

// Without input for a second the window draws 8 frames a second: the screens
// still follow the update's progress and the caret, and an idle launcher
// costs a few frames a second instead of the display's rate. The first
// input ends the wait at once.
constexpr auto kIdleAfter = std::chrono::seconds(1);
constexpr auto kIdlePeriod = std::chrono::milliseconds(125);

// The device resources. They may be made on any thread, so the list has a
// lock; releasing and restoring happen on the window thread.
std::mutex& ResourceLock() {
  static std::mutex m;
  return m;
}
std::vector<r3dIResource*>& Resources() {
  static std::vector<r3dIResource*> list;
  return list;
}

void ForEachResource(void (r3dIResource::*call)()) {
  std::vector<r3dIResource*> copy;
  {
    std::lock_guard<std::mutex> lock(ResourceLock());
    copy = Resources();
  }
  for (r3dIResource* r : copy) (r->*call)();
}

// True when an OpenGL renderer runs on a rasteriser in software (Mesa's
// llvmpipe and kin: Xvfb, virtual machines), which costs several times
// what SDL's own software renderer does for the same frame.
bool DrawsInSoftware(SDL_Renderer* r) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(r, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  const auto* name = reinterpret_cast<const char*>(getString(0x1F01));  // GL_RENDERER
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(name, soft)) {
      r3dLogWrite("r3d: %s draws in software, taking SDL's software renderer\n", name);
      return true;
    }
  return false;
}

SDL_Renderer* MakeRenderer(SDL_Window* window, const r3dRenderOptions& options) {
  // The software renderer hands its frames to the window system itself
  // rather than through an OpenGL texture, which on a virtual display
  // would run through a software rasteriser once more.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* r = nullptr;
  if (options.allowAccelerated) {
    r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (r && options.allowSoftware && DrawsInSoftware(r)) {
      SDL_DestroyRenderer(r);
      r = nullptr;
    }
  }
  if (!r && options.allowSoftware) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!r) r3dLogWrite("SDL: no renderer: %s\n", SDL_GetError());
  return r;
}

void SetPace(SDL_Window* window) {
  int hz = 0;
  SDL_DisplayMode mode;
  if (SDL_GetWindowDisplayMode(window, &mode) == 0) hz = mode.refresh_rate;
  if (hz <= 0) {
    const int index = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) == 0) hz = mode.refresh_rate;
  }
  if (hz <= 0) hz = 60;  // a display that does not say: the common rate
  // With vsync the pace is only a cap a little above the display's rate: it
  // never delays a frame past its retrace, and it holds where a driver's
  // vsync does not wait (virtual displays).
  const double period = (gVSync ? 0.9 : 1.0) / hz;
  gFramePeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
  gNextFrame = Clock::now();
  r3dLogWrite("r3d: presentation paced to %d Hz\n", hz);
}

// Waits for the next slot of the frame rate; a frame that came late starts
// a new rhythm instead of hurrying to catch up.
void Pace() {
  const Clock::time_point now = Clock::now();
  const bool idle = now - gLastInput > kIdleAfter;
  gNextFrame += idle ? kIdlePeriod : gFramePeriod;
  if (gNextFrame < now) {
    gNextFrame = now;
    return;
  }
  if (!idle) {
    // A plain sleep: events during it (a moving mouse) must not make
    // frames come faster than the display shows them.
    std::this_thread::sleep_until(gNextFrame);
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(gNextFrame - now);
  // Waits for an event without taking it from the queue; the next frame's
  // pump handles it.
  if (SDL_WaitEventTimeout(nullptr, static_cast<int>(wait.count())) == 1) gNextFrame = Clock::now();
}

void MarkLost() {
  if (gLostMark) return;
  r3dLogWrite("r3d: device is lost\n");
  gLostMark = true;
}

// True while the Direct3D device says it is lost (a full-screen device
// whose window lost the focus). SDL's presentation keeps that to itself:
// it resets the device on its own once it can be reset, and tells of the
// reset with SDL_RENDER_TARGETS_RESET, which the recovery follows.
bool DeviceSaysLost() {
#ifdef _WIN32
  if (!gDirect3D) return false;
  IDirect3DDevice9* device = SDL_RenderGetD3D9Device(gRenderer);
  if (!device) return false;
  const HRESULT state = device->TestCooperativeLevel();
  device->Release();
  return state == D3DERR_DEVICELOST;
#else
  return false;
#endif
}

void RecoverDevice() {
  gLostPending = false;
  MarkLost();
  r3dLogWrite("d3d: starting to reset device\n");
  if (gResourcesReleased) {
    r3dLogWrite("Device lost during Reset attempt, hence all resources are already released!\n");
  } else {
    ForEachResource(&r3dIResource::ReleaseForReset);
    gResourcesReleased = true;
    r3dLogWrite("released\n");
  }
  // SDL re-makes its device by itself; what is left is to see that the
  // renderer answers again before anything is made on it.
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(gRenderer, &w, &h) != 0 || w <= 0 || h <= 0) {
    gDeviceAvailable = false;
    gLostPending = true;  // the next frame tries again
    return;
  }
  ++gResetCount;
  r3dLogWrite("reseted\n");
  ForEachResource(&r3dIResource::RestoreAfterReset);
  gResourcesReleased = false;
  r3dLogWrite("restored (%d). reset ok\n", gResetCount);
  gDeviceAvailable = true;
  gLostMark = false;
}

}  // namespace

SDL_Renderer* r3dSdlRenderer() { return gRenderer; }

r3dIResource::r3dIResource() {
  std::lock_guard<std::mutex> lock(ResourceLock());
  Resources().push_back(this);
}

r3dIResource::~r3dIResource() {
  std::lock_guard<std::mutex> lock(ResourceLock());
  auto& list = Resources();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

r3dRenderStartResult r3dStartRenderer(const r3dRenderOptions& options) {
  SDL_Window* window = r3dSdlWindow();
  r3d_assert(window && r3dIsMainThread());
  r3d_assert(!gRenderer);
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_Renderer* r = MakeRenderer(window, options);
  if (!r) return R3D_RENDER_NO_RENDERER;
  SDL_RendererInfo info;
  SDL_GetRendererInfo(r, &info);
  if (info.max_texture_width > 0 && (info.max_texture_width < 1024 || info.max_texture_height < 1024)) {
    SDL_DestroyRenderer(r);
    return R3D_RENDER_SMALL_TEXTURES;
  }
  if (!(info.flags & SDL_RENDERER_TARGETTEXTURE)) {
    SDL_DestroyRenderer(r);
    return R3D_RENDER_NO_TARGETS;
  }
  gRenderer = r;
  gDirect3D = std::strcmp(info.name, "direct3d") == 0;
  // SDL's software renderer takes the vsync flag without waiting for
  // anything, so only an accelerated renderer's vsync is believed.
  gVSync = (info.flags & SDL_RENDERER_PRESENTVSYNC) && !(info.flags & SDL_RENDERER_SOFTWARE) &&
           std::strcmp(info.name, "software") != 0;
  gDeviceAvailable = true;
  r3dLogWrite("r3d: renderer %s%s\n", info.name, gVSync ? " with vsync" : "");
  SetPace(window);
  SDL_SetRenderDrawBlendMode(gRenderer, SDL_BLENDMODE_BLEND);
  return R3D_RENDER_OK;
}

const char* r3dRenderStartFailureText(r3dRenderStartResult result) {
  switch (result) {
    case R3D_RENDER_OK:
      return nullptr;
    case R3D_RENDER_NO_RENDERER:
      return "Our apologies, but you need video card with hardware vertex processing to run this game.";
    case R3D_RENDER_SMALL_TEXTURES:
      return "Our apologies, but you need a video card that supports shader model 3 or higher to run this "
             "game.";
    case R3D_RENDER_NO_TARGETS:
      return "Our apologies, but you need a video card that supports at least 3 simultaneous Render Targets "
             "to run "
             "this game.";
  }
  return nullptr;
}

void r3dStartRendererOrEnd(const r3dRenderOptions& options) {
  const r3dRenderStartResult result = r3dStartRenderer(options);
  if (result == R3D_RENDER_OK) return;
  r3dMessageBox(r3dRenderStartFailureText(result), "Apologies", R3D_MB_OK);
  r3dExitNow(0);
}

bool r3dDeviceAvailable() { return gRenderer && gDeviceAvailable; }

const char* r3dRendererName() {
  SDL_RendererInfo info;
  if (!gRenderer || SDL_GetRendererInfo(gRenderer, &info) != 0) return "";
  return info.name;
}

bool r3dHasVSync() { return gVSync; }

void r3dBeginFrame() {
  r3d_assert(r3dIsMainThread());
  if (!r3dDeviceAvailable()) return;
  SDL_SetRenderTarget(gRenderer, nullptr);
  SDL_RenderSetClipRect(gRenderer, nullptr);
  SDL_SetRenderDrawBlendMode(gRenderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(gRenderer, 0, 0, 0, 255);
  SDL_RenderClear(gRenderer);
}

void r3dEndRender(bool present) {
  r3d_assert(r3dIsMainThread());
  if (r3dDeviceAvailable() && present) {
    SDL_RenderPresent(gRenderer);
    if (DeviceSaysLost()) MarkLost();
  }
  ++gFrames;
  // A loss SDL reported (through the pump) is mended at the frame's end, so
  // the next frame draws on restored resources.
  if (gRenderer && gLostPending) RecoverDevice();
  if (present) Pace();
}

void r3dFrameBegin() {
  gMouseClicked = 0;
  r3dPumpMessages();
  SDL_Delay(1);
  r3dBeginFrame();
  Draw2DBox(0, 0, R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT, 0xFF404040);
}

uint64_t r3dFrameCount() { return gFrames; }

bool r3dReadFramePixels(std::vector<uint32_t>* argb, int* width, int* height) {
  r3d_assert(r3dIsMainThread());
  if (!r3dDeviceAvailable()) return false;
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(gRenderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
  argb->assign(static_cast<size_t>(w) * h, 0);
  if (SDL_RenderReadPixels(gRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, argb->data(), w * 4) != 0)
    return false;
  *width = w;
  *height = h;
  return true;
}

bool r3dSaveFramePng(const char* path) {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  if (!r3dReadFramePixels(&pixels, &w, &h)) return false;
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  const bool ok = IMG_SavePNG(s, path) == 0;
  SDL_FreeSurface(s);
  return ok;
}

void r3dNoteDeviceLost() { gLostPending = true; }

void r3dNoteInputActivity() { gLastInput = Clock::now(); }
