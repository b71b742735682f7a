// The renderer: start for the application window, the frame, lost devices.
//
// One renderer per process, made by r3dStartRenderer for the window of
// r3dWindow.h. SDL's accelerated renderer is taken when there is one (with
// vsync when the driver has it), SDL's software renderer otherwise (Xvfb,
// virtual machines). Without vsync, r3dEndRender paces presentation to the
// display's refresh rate itself, so an idle window does not spin; with vsync
// it caps the rate a little above the display's, for drivers whose vsync
// does not wait. After a second without input (mouse, keys, the window) the
// pace drops to 8 frames a second until the next input, which ends the
// wait at once.
//
// Frame protocol (the loop itself belongs to the launcher):
//   r3dFrameBegin()   clear the click, pump, sleep 1 ms, r3dBeginFrame, grey fill
//   ... drawing (r3dDraw2D.h, r3dFont.h) ...
//   r3dEndRender()    present, pace, recover a lost device
//
// Lost devices: SDL resets its device itself (Direct3D 9: after a new back
// buffer size, or once a lost device can be reset) and reports that as an
// event, which the pump hands over here; the next r3dEndRender releases
// every r3dIResource, checks the renderer and restores them, with the log
// lines "r3d: device is lost", "d3d: starting to reset device", "released",
// "reseted", "restored (n). reset ok". A Direct3D device that says it is
// lost after presentation (full screen, the focus elsewhere) has its loss
// logged at once; frames go on until SDL resets it. While the renderer is
// unusable (r3dDeviceAvailable false) nothing is drawn and every frame tries
// again.
//
// Thread safety: window thread only (asserted), except that r3dIResource
// objects may be made and destroyed on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Something that lives in device memory and must be made again after SDL
// lost its textures. Constructing one registers it with the renderer.
class r3dIResource {
 public:
  r3dIResource();
  virtual ~r3dIResource();
  r3dIResource(const r3dIResource&) = delete;
  r3dIResource& operator=(const r3dIResource&) = delete;

  virtual void RestoreAfterReset() = 0;
  virtual void ReleaseForReset() = 0;
};

enum r3dRenderStartResult {
  R3D_RENDER_OK,
  R3D_RENDER_NO_RENDERER,     // SDL can make no renderer at all
  R3D_RENDER_SMALL_TEXTURES,  // textures below 1024 x 1024 (the backgrounds)
  R3D_RENDER_NO_TARGETS,      // no render-target textures
};

struct r3dRenderOptions {
  bool allowAccelerated = true;
  bool allowSoftware = true;
};

// Makes the renderer for the application window. The result's failure text
// is r3dRenderStartFailureText.
r3dRenderStartResult r3dStartRenderer(const r3dRenderOptions& options = {});
// The user's message for a failed start (caption "Apologies"); nullptr for OK.
const char* r3dRenderStartFailureText(r3dRenderStartResult result);
// Start-up's form: a failed start shows its "Apologies" box and ends the
// process with exit code 0.
void r3dStartRendererOrEnd(const r3dRenderOptions& options = {});

bool r3dDeviceAvailable();
// The SDL renderer's name ("software", "opengl", ...) and whether
// presentation waits for the vertical retrace.
const char* r3dRendererName();
bool r3dHasVSync();

// Clears the frame and sets the 2D state (blending over what is drawn,
// nearest texel).
void r3dBeginFrame();
// Shows the frame (when `present`), paces it, and recovers a lost device.
void r3dEndRender(bool present = true);

// Steps of the frame protocol before the screens draw: clear gMouseClicked,
// pump the events, sleep 1 ms, r3dBeginFrame, fill the window 0xFF404040.
void r3dFrameBegin();
// The frame's end: r3dEndRender with presentation.
inline void r3dFrameEnd() { r3dEndRender(true); }

// Frames ended so far (the text cache ages its entries by it).
uint64_t r3dFrameCount();

// The frame drawn so far, read back: `argb` gets width * height pixels
// 0xAARRGGBB, row by row from the top. False when there is no renderer.
bool r3dReadFramePixels(std::vector<uint32_t>* argb, int* width, int* height);
// The frame drawn so far as a PNG file.
bool r3dSaveFramePng(const char* path);

// Called by the pump for SDL's lost-target and lost-device events.
void r3dNoteDeviceLost();
