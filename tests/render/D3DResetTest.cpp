// SDL's Direct3D 9 renderer under Wine on a real display (with-display.sh):
// the device really reset, and the renderer's recovery around it.
//
// What resets SDL's windowed Direct3D 9 device is a new size of its back
// buffer: after a size change of the window SDL calls
// IDirect3DDevice9::Reset with the new size before its next drawing, and
// tells of it with SDL_RENDER_TARGETS_RESET. The device's back buffer, read
// through the device itself, shows that the reset took place. (Minimising
// and restoring a windowed device resets nothing: Wine's device stays
// usable throughout, so SDL has nothing to mend.)
#include "RenderInternal.h"
#include "RenderTestEnv.h"

#include "LogCapture.h"
#include "r3d.h"

#include <SDL_system.h>
#include <d3d9.h>

namespace {

// The back buffer's size as the Direct3D device has it.
void BackBufferSize(int* w, int* h) {
  *w = *h = 0;
  IDirect3DDevice9* device = SDL_RenderGetD3D9Device(r3dSdlRenderer());
  ASSERT_NE(device, nullptr) << SDL_GetError();
  IDirect3DSurface9* back = nullptr;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(back->GetDesc(&desc))) {
      *w = static_cast<int>(desc.Width);
      *h = static_cast<int>(desc.Height);
    }
    back->Release();
  }
  device->Release();
}

class D3DResetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(r3dCreateAppWindow()) << SDL_GetError();
    r3dMakeLauncherWindow(nullptr, 0);
    ASSERT_EQ(r3dStartRenderer(), R3D_RENDER_OK) << SDL_GetError();
    r3dShowAppWindow();
  }
};

// The window resized, once away from the launcher's size and once back: each
// time SDL resets the device, the log has the reset lines in order, the
// fonts and images draw again, and the frame after the recovery has the same
// pixels as before the reset.
TEST_F(D3DResetTest, ResizedBackBufferResetsTheDeviceAndDrawingGoesOn) {
  ASSERT_STREQ(r3dRendererName(), "direct3d") << "Wine's Direct3D 9 made no device on this display";
  const auto png = rt::MakePng(8, 8, [](int x, int) { return x < 4 ? 0xFF00FF00u : 0xFF0000FFu; });
  SkinImage image(png.data(), png.size(), 8, 8);
  r3dFont font("System", 12, 0);
  font.Create(rt::DejaVuSans().data(), rt::DejaVuSans().size());
  auto draw = [&] {
    r3dFrameBegin();
    DrawImage(image, 100, 100, 64, 64, 0xFFFFFFFF);
    font.PrintText(100, 200, 0xFFFFFFFF, "%s", "Server status: ONLINE");
    rt::Frame f = rt::Read();
    r3dFrameEnd();
    return f;
  };
  const rt::Frame before = draw();
  ASSERT_EQ(before.w, R3D_WINDOW_WIDTH);
  // The image and the text are there to be compared.
  EXPECT_EQ(before.At(110, 110), 0x00FF00u);
  EXPECT_EQ(before.At(150, 110), 0x0000FFu);
  int ink = 0;
  for (int y = 195; y < 230; ++y)
    for (int x = 100; x < 400; ++x) ink += before.At(x, y) != 0x404040;
  ASSERT_GT(ink, 100) << "no text drawn";

  mt::LogCapture log;
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{700, 600}, {R3D_WINDOW_WIDTH, R3D_WINDOW_HEIGHT}};
  int resets = 0;
  for (const Size& size : sizes) {
    ++resets;
    SDL_SetWindowSize(r3dSdlWindow(), size.w, size.h);
    // Frames go on until the recovery is logged; the limit only stops a
    // run that never gets there.
    const std::string restored = "restored (" + std::to_string(resets) + "). reset ok\n";
    int frames = 0;
    while (log.Messages().find(restored) == std::string::npos && frames < 200) {
      draw();
      ++frames;
    }
    ASSERT_NE(log.Messages().find(restored), std::string::npos) << "after " << frames << " frames:\n"
                                                                << log.Messages();
    int bw = 0, bh = 0;
    BackBufferSize(&bw, &bh);
    EXPECT_EQ(bw, size.w);
    EXPECT_EQ(bh, size.h);
    EXPECT_TRUE(r3dDeviceAvailable());

    // The next frame: the part of the window that both sizes share is drawn
    // as before.
    const rt::Frame after = draw();
    ASSERT_EQ(after.w, size.w);
    ASSERT_EQ(after.h, size.h);
    int wrong = 0;
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x) wrong += after.At(x, y) != before.At(x, y);
    EXPECT_EQ(wrong, 0) << "pixels differ after reset " << resets;
  }

  const std::string lines = log.Messages();
  const char* once = "r3d: device is lost\nd3d: starting to reset device\nreleased\nreseted\n";
  const size_t first = lines.find(std::string(once) + "restored (1). reset ok\n");
  const size_t second = lines.find(std::string(once) + "restored (2). reset ok\n");
  EXPECT_NE(first, std::string::npos) << lines;
  EXPECT_NE(second, std::string::npos) << lines;
  EXPECT_LT(first, second) << lines;
}

}  // namespace
