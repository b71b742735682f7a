// The renderer: start failures, the frame, lost devices.
#include "RenderTestEnv.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "r3dInput.h"

namespace {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override { rt::StartWindow(); }
};

TEST_F(RendererTest, FrameStartsGreyAndSavesAsPng) {
  r3dFrameBegin();
  EXPECT_FALSE(rt::FindInk(rt::Read(), 0x404040).Any());
  Draw2DBox(10, 20, 30, 40, 0xFFFF0000);
  mt::TempDir dir;
  const std::string path = dir / "frame.png";
  ASSERT_TRUE(r3dSaveFramePng(path.c_str()));
  r3dFrameEnd();

  SDL_Surface* loaded = IMG_Load(path.c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 785);
  EXPECT_EQ(s->h, 650);
  auto at = [s](int x, int y) {
    return static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
  };
  EXPECT_EQ(at(0, 0), 0x404040u);
  EXPECT_EQ(at(25, 45), 0xFF0000u);
  EXPECT_EQ(at(40, 45), 0x404040u);
  SDL_FreeSurface(s);
}

// SDL's lost-device event: the next frame end releases and restores every
// device resource with the reset lines, and images and text draw as before
// without being made again.
TEST_F(RendererTest, LostDeviceIsRestoredAndDrawingGoesOn) {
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
  ASSERT_TRUE(rt::FindInk(before, 0x404040).Any());

  mt::LogCapture log;
  for (int loss = 1; loss <= 2; ++loss) {
    SDL_Event e{};
    e.type = loss == 1 ? SDL_RENDER_DEVICE_RESET : SDL_RENDER_TARGETS_RESET;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    r3dFrameBegin();  // the pump sees the loss
    r3dFrameEnd();    // and the frame's end mends it
    EXPECT_TRUE(r3dDeviceAvailable());
    EXPECT_EQ(draw().px, before.px) << "after loss " << loss;
  }
  const std::string lines = log.Messages();
  const char* once = "r3d: device is lost\nd3d: starting to reset device\nreleased\nreseted\n";
  EXPECT_NE(lines.find(std::string(once) + "restored (1). reset ok\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(std::string(once) + "restored (2). reset ok\n"), std::string::npos) << lines;
}

// No renderer at all: the "Apologies" box (headless here: its line on
// stderr) and the end of the process with exit code 0.
TEST(RendererStartTest, NoRendererEndsWithApologies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!r3dCreateAppWindow()) std::abort();
        r3dMakeLauncherWindow(nullptr, 0);
        r3dRenderOptions none;
        none.allowAccelerated = false;
        none.allowSoftware = false;
        r3dStartRendererOrEnd(none);
        std::abort();
      },
      ::testing::ExitedWithCode(0),
      "Apologies: Our apologies, but you need video card with hardware vertex processing to run this "
      "game\\.");
}

}  // namespace
