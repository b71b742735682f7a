// A real X display for window tests: Xvfb on a display number of its own,
// with xdotool to drive it and xwd to look at it.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace mt {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class XServer {
 public:
  // Starts Xvfb with one screen of `width` x `height`; check Started().
  XServer(int width = 1280, int height = 1024);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Started() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }  // ":N"
  // ProcOptions for a program that is to show its window here.
  ProcOptions Options() const;

  // `xdotool ARGS...` on this display.
  ProcResult XdoTool(const std::vector<std::string>& args) const;
  // The first mapped window whose title holds `title`, waited for up to
  // `timeout`; "" when none came.
  std::string FindWindow(const std::string& title, std::chrono::milliseconds timeout) const;
  bool Geometry(const std::string& window, WindowGeometry* out) const;
  std::string Title(const std::string& window) const;
  // The name of the topmost mapped window that has one ("" for none).
  std::string TopWindowName() const;
  // Writes what the screen shows as a PNG (xwd, then netpbm).
  bool Screenshot(const std::string& pngPath) const;

 private:
  std::unique_ptr<Background> server_;
  std::string display_;
};

}  // namespace mt
