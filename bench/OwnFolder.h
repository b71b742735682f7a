// Every benchmark runs in a fresh folder of its own, as the launcher's code
// writes beside itself (the log r3dlog.txt, survey.info, the settings
// store's files): a run from the top of the tree must leave nothing there.
// The folder, under $TMPDIR, goes when the guard does.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace mbench {

class OwnFolder {
 public:
  OwnFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvane-bench-XXXXXX";
    if (!mkdtemp(path_.data()) || chdir(path_.c_str()) != 0) {
      std::perror("benchmark folder");
      std::exit(1);
    }
  }
  ~OwnFolder() {
    if (chdir("/") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace mbench
