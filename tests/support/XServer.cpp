#include "XServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace mt {

XServer::XServer(int width, int height) {
  // Xvfb picks a free display number and writes it to the descriptor once
  // it accepts clients, which is the moment to wait for.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb compiles its keymap with xkbcomp at start, which now and then fails
  // while several servers start at once; such a server ends at once and is
  // started again.
  std::string number, errors;
  for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) {
    server_ = std::make_unique<Background>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    bool ended = false;
    WaitUntil(
        [&] {
          const std::string out = server_->Out();
          const size_t eol = out.find('\n');
          if (eol != std::string::npos) {
            number = out.substr(0, eol);
            return true;
          }
          ended = server_->Wait(std::chrono::milliseconds(0)) != -1;
          return ended;
        },
        std::chrono::seconds(60));
    if (number.empty()) errors += server_->Err();
    if (!ended) break;
  }
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb did not start: " << errors;
    return;
  }
  display_ = ":" + number;
}

XServer::~XServer() = default;  // Background kills the server

ProcOptions XServer::Options() const {
  ProcOptions o;
  o.env = {{"DISPLAY", display_}, {"SDL_VIDEODRIVER", "x11"}};
  return o;
}

ProcResult XServer::XdoTool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, Options());
}

std::string XServer::FindWindow(const std::string& title, std::chrono::milliseconds timeout) const {
  std::string id;
  WaitUntil(
      [&] {
        const ProcResult r = XdoTool({"search", "--onlyvisible", "--name", title});
        const size_t eol = r.out.find('\n');
        if (r.exitCode != 0 || eol == std::string::npos) return false;
        id = r.out.substr(0, eol);
        return true;
      },
      timeout, std::chrono::milliseconds(50));
  return id;
}

bool XServer::Geometry(const std::string& window, WindowGeometry* out) const {
  // xwininfo gives the absolute position of the window's own area and its
  // border width, which a frameless window has at 0.
  ProcOptions o = Options();
  const ProcResult r = Run({"/usr/bin/xwininfo", "-id", window}, o);
  if (r.exitCode != 0) return false;
  auto field = [&](const char* name, int* value) {
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex(std::string(name) + ":\\s+(-?[0-9]+)"))) return false;
    *value = std::stoi(m[1]);
    return true;
  };
  return field("Absolute upper-left X", &out->x) && field("Absolute upper-left Y", &out->y) &&
         field("Width", &out->width) && field("Height", &out->height);
}

std::string XServer::Title(const std::string& window) const {
  const ProcResult r = XdoTool({"getwindowname", window});
  std::string t = r.out;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

std::string XServer::TopWindowName() const {
  // xwininfo prints the root's children topmost first.
  const ProcResult r = Run({"/usr/bin/xwininfo", "-root", "-children"}, Options());
  std::regex named("^\\s+0x[0-9a-f]+ \"([^\"]*)\":");
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t eol = r.out.find('\n', at);
    const std::string line = r.out.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    std::smatch m;
    if (std::regex_search(line, m, named)) return m[1];
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return "";
}

bool XServer::Screenshot(const std::string& pngPath) const {
  ProcOptions o = Options();
  const std::string command = "xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + pngPath + "'";
  return Run({"/bin/sh", "-c", command}, o).exitCode == 0;
}

}  // namespace mt
