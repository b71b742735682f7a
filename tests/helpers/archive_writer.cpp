// Drives an archive the way the updater does, for the crash tests.
//   archive_writer write DIR SEED   in DIR: reopen VQ (or start a new one),
//                                   then replace, add and remove files and
//                                   save the list every few files, forever;
//                                   prints "saved" after the first save
//   archive_writer check DIR        exit 0 when DIR holds no list, or a list
//                                   that opens and passes a deep check
#include "ArchiveStore.h"
#include "r3d.h"
#include "r3dFileSystem.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

int Write(unsigned seed) {
  r3dFileSystem fs;
  fs.maxVolumeSize_ = 256 * 1024;  // several volumes, and roll-overs
  if (!fs.OpenArchive("VQ")) snprintf(fs.baseName_, sizeof(fs.baseName_), "VQ");
  std::mt19937 rng(seed);
  bool announced = false;
  for (int n = 1;; ++n) {
    std::string name = "dir" + std::to_string(rng() % 4) + "\\file" + std::to_string(rng() % 40);
    if (rng() % 8 == 0 && fs.FindFile(name.c_str()) && fs.GetNumFiles() > 1) {
      fs.Remove(name.c_str());
    } else {
      std::string data(rng() % 20000, '\0');
      for (char& c : data) c = static_cast<char>('a' + rng() % (rng() % 2 ? 4 : 26));
      if (!mt::StoreFile(fs, name, data, rng() % 2)) std::exit(3);
    }
    if (n % 5 == 0) {
      fs.CloseVolumes();
      fs.SaveFileList();
      if (!announced) {
        std::printf("saved\n");
        std::fflush(stdout);
        announced = true;
      }
    }
  }
}

int Check() {
  struct stat st;
  if (stat("VQ_00.bin", &st) != 0) return 0;
  r3dFileSystem fs;
  fs.maxVolumeSize_ = 256 * 1024;
  if (!fs.OpenArchive("VQ")) return 1;
  return fs.CheckConsistency(true, nullptr, nullptr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || chdir(argv[2]) != 0) return 2;
  std::string mode = argv[1];
  if (mode == "write" && argc == 4) return Write(static_cast<unsigned>(std::atoi(argv[3])));
  if (mode == "check") return Check();
  return 2;
}
