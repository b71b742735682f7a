// SDL's Direct3D 9 renderer under Wine on a real display (with-display.sh):
// the device really reset, and the renderer's recovery around it.
//
// Two things really reset SDL's device under Wine. A new size of the back
// buffer: after a size change of the window SDL calls
// IDirect3DDevice9::Reset with the new size before its next drawing. And a
// real loss: a full-screen device whose window loses the focus to another
// program's window reports D3DERR_DEVICELOST until it is active again, then
// D3DERR_DEVICENOTRESET, and SDL resets it at its next presentation. Either
// way SDL tells of the reset with SDL_RENDER_TARGETS_RESET. (Minimising and
// restoring a windowed device resets nothing: Wine's device stays usable
// throughout.) The device itself, asked here, shows that the reset or the
// loss took place.
#include "RenderInternal.h"
#include "RenderTestEnv.h"

#include "LogCapture.h"
#include "r3d.h"

#include <SDL_system.h>
#include <d3d9.h>

#include <string>

namespace {

// Asks the renderer's Direct3D device.
struct DeviceFacts {
  HRESULT state = E_FAIL;  // TestCooperativeLevel
  int width = 0, height = 0;
};
DeviceFacts AskDevice() {
  DeviceFacts facts;
  IDirect3DDevice9* device = SDL_RenderGetD3D9Device(r3dSdlRenderer());
  if (!device) return facts;
  facts.state = device->TestCooperativeLevel();
  IDirect3DSurface9* back = nullptr;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(back->GetDesc(&desc))) {
      facts.width = static_cast<int>(desc.Width);
      facts.height = static_cast<int>(desc.Height);
    }
    back->Release();
  }
  device->Release();
  return facts;
}

// Wine's desktop process fills in the display devices as it starts; a
// program of a fresh Wine that asks before that sees none, and SDL finds
// no display. The limit only stops a Wine that never gets there.
bool WaitForDisplayDevice() {
  GetDesktopWindow();
  for (int tries = 0; tries < 600; ++tries) {
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    for (DWORD n = 0; EnumDisplayDevicesW(nullptr, n, &device, 0); ++n) {
      // What SDL takes for a display: an adapter on the desktop with a
      // monitor and a current mode.
      if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
      DISPLAY_DEVICEW monitor = {};
      monitor.cb = sizeof monitor;
      DEVMODEW mode = {};
      mode.dmSize = sizeof mode;
      if (EnumDisplayDevicesW(device.DeviceName, 0, &monitor, 0) &&
          EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
        return true;
    }
    Sleep(50);
  }
  return false;
}

const char* const kResetLines = "d3d: starting to reset device\nreleased\nreseted\n";

class D3DResetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(WaitForDisplayDevice()) << "Wine shows no display device";
    // A fresh Wine under load now and then still refuses its first window
    // while its desktop starts; the window is asked for again then.
    bool made = false;
    for (int tries = 0; tries < 5 && !made; ++tries) made = r3dCreateAppWindow();
    ASSERT_TRUE(made) << SDL_GetError();
    r3dMakeLauncherWindow(nullptr, 0);
    ASSERT_EQ(r3dStartRenderer(), R3D_RENDER_OK) << SDL_GetError();
    r3dShowAppWindow();
  }
  // The launcher leaves its device to the end of the process; here the
  // window and its device go first, so that Wine's Direct3D is not torn
  // down in the middle of the process's own end.
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    ASSERT_STREQ(r3dRendererName(), "direct3d") << "Wine's Direct3D 9 made no device on this display";
    font_.Create(rt::DejaVuSans().data(), rt::DejaVuSans().size());
    before_ = Draw();
    ASSERT_EQ(before_.w, R3D_WINDOW_WIDTH);
    // The image and the text are there to be compared.
    ASSERT_EQ(before_.At(110, 110), 0x00FF00u);
    ASSERT_EQ(before_.At(150, 110), 0x0000FFu);
    int ink = 0;
    for (int y = 195; y < 230; ++y)
      for (int x = 100; x < 400; ++x) ink += before_.At(x, y) != 0x404040;
    ASSERT_GT(ink, 100) << "no text drawn";
  }

  // One frame of an image and a text, read back before it is presented.
  rt::Frame Draw() {
    r3dFrameBegin();
    DrawImage(image_, 100, 100, 64, 64, 0xFFFFFFFF);
    font_.PrintText(100, 200, 0xFFFFFFFF, "%s", "Server status: ONLINE");
    rt::Frame f = rt::Read();
    r3dFrameEnd();
    return f;
  }

  // Frames go on until `done`; the limit only stops a run that never gets
  // there.
  template <typename F>
  bool DrawUntil(F done) {
    for (int frames = 0; frames < 300; ++frames) {
      if (done()) return true;
      Draw();
    }
    return done();
  }

  // The window's part of the frame drawn after a recovery is drawn as before
  // any reset.
  void ExpectDrawnAsBefore(const char* when) {
    const rt::Frame after = Draw();
    ASSERT_GE(after.w, R3D_WINDOW_WIDTH);
    ASSERT_GE(after.h, R3D_WINDOW_HEIGHT);
    int wrong = 0;
    for (int y = 0; y < R3D_WINDOW_HEIGHT; ++y)
      for (int x = 0; x < R3D_WINDOW_WIDTH; ++x) wrong += after.At(x, y) != before_.At(x, y);
    EXPECT_EQ(wrong, 0) << "pixels differ " << when;
  }

  const std::vector<unsigned char> png_ =
      rt::MakePng(8, 8, [](int x, int) { return x < 4 ? 0xFF00FF00u : 0xFF0000FFu; });
  SkinImage image_{png_.data(), png_.size(), 8, 8};
  r3dFont font_{"System", 12, 0};
  rt::Frame before_;
};

// The window resized, once away from the launcher's size and once back: each
// time SDL resets the device, the log has the reset lines in order, the
// fonts and images draw again, and the frame after the recovery has the same
// pixels as before the reset.
TEST_F(D3DResetTest, ResizedBackBufferResetsTheDeviceAndDrawingGoesOn) {
  mt::LogCapture log;
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{700, 600}, {R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT}};
  int resets = 0;
  for (const Size& size : sizes) {
    ++resets;
    SDL_SetWindowSize(r3dSdlWindow(), size.w, size.h);
    const std::string restored = "restored (" + std::to_string(resets) + "). reset ok\n";
    ASSERT_TRUE(DrawUntil([&] { return log.Messages().find(restored) != std::string::npos; }))
        << log.Messages();
    const DeviceFacts device = AskDevice();
    EXPECT_EQ(device.width, size.w);
    EXPECT_EQ(device.height, size.h);
    EXPECT_TRUE(r3dDeviceAvailable());

    // The next frame: the part of the window that both sizes share is drawn
    // as before.
    const rt::Frame after = Draw();
    ASSERT_EQ(after.w, size.w);
    ASSERT_EQ(after.h, size.h);
    int wrong = 0;
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x) wrong += after.At(x, y) != before_.At(x, y);
    EXPECT_EQ(wrong, 0) << "pixels differ after reset " << resets;
  }

  const std::string lines = log.Messages();
  const std::string once = std::string("r3d: device is lost\n") + kResetLines;
  const size_t first = lines.find(once + "restored (1). reset ok\n");
  const size_t second = lines.find(once + "restored (2). reset ok\n");
  EXPECT_NE(first, std::string::npos) << lines;
  EXPECT_NE(second, std::string::npos) << lines;
  EXPECT_LT(first, second) << lines;
}

// A real loss: the launcher's window full screen, then another program's
// window takes the focus. While the device is lost, frames go on and the loss is logged once;
// once the window is active again the device is reset, the reset lines
// follow, and the next frame is drawn as before.
TEST_F(D3DResetTest, LostFullScreenDeviceIsLoggedThenResetWhenActiveAgain) {
  SDL_Window* window = r3dSdlWindow();
  // The launcher's own choice, stated here: the window stays up, the device
  // waits.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
  ASSERT_EQ(SDL_SetWindowDisplayMode(window, &desktop), 0) << SDL_GetError();
  {
    mt::LogCapture log;
    ASSERT_EQ(SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN), 0) << SDL_GetError();
    ASSERT_TRUE(DrawUntil([&] { return log.Messages().find("reset ok\n") != std::string::npos; }))
        << log.Messages();
  }

  mt::LogCapture log;
  // Another program takes the focus (test_focus_taker, beside this one) and
  // gives it back when told. Activation sends messages to this window, so
  // this thread keeps drawing (and pumping) while it waits.
  HANDLE active = CreateEventA(nullptr, TRUE, FALSE, "MorvaneFocusTakerActive");
  HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, "MorvaneFocusTakerLeave");
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string taker = self;
  taker = taker.substr(0, taker.find_last_of("\\/") + 1) + "test_focus_taker.exe";
  std::string command = "\"" + taker + "\" MorvaneFocusTakerActive MorvaneFocusTakerLeave";
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(taker.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &start, &process))
      << taker << ": " << GetLastError();
  CloseHandle(process.hThread);
  auto signalled = [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; };
  const bool lost = DrawUntil([&] { return signalled(active) && AskDevice().state == D3DERR_DEVICELOST; });
  // Some frames on the lost device.
  for (int i = 0; i < 3; ++i) Draw();
  const std::string whileLost = log.Messages();
  SetEvent(leave);
  const bool ended = DrawUntil([&] { return signalled(process.hProcess); });
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  for (HANDLE h : {active, leave, process.hProcess}) CloseHandle(h);
  ASSERT_TRUE(ended && code == 0) << "the other program did not end well: " << code;
  ASSERT_TRUE(lost) << "the device was not lost: " << std::hex << AskDevice().state;
  EXPECT_EQ(whileLost, "r3d: device is lost\n");

  SDL_RaiseWindow(window);
  ASSERT_TRUE(DrawUntil([&] { return log.Messages().find("reset ok\n") != std::string::npos; }))
      << log.Messages();
  EXPECT_EQ(AskDevice().state, D3D_OK);
  EXPECT_TRUE(r3dDeviceAvailable());
  const std::string lines = log.Messages();
  EXPECT_EQ(lines.substr(0, lines.find("restored (")), std::string("r3d: device is lost\n") + kResetLines)
      << lines;
  ExpectDrawnAsBefore("after the lost device's reset");

  ASSERT_EQ(SDL_SetWindowFullscreen(window, 0), 0) << SDL_GetError();
  const size_t resets = log.Messages().size();
  ASSERT_TRUE(DrawUntil([&] { return log.Messages().find("reset ok\n", resets) != std::string::npos; }))
      << log.Messages();
  ExpectDrawnAsBefore("back in the window");
}

}  // namespace
