// What the launcher may ask of the machine itself: its first network
// adapter's address, its memory, its kernel, and the few folder and link
// reads the hardware description needs.
#include "r3dPlatform.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

bool r3dFirstAdapterAddress(unsigned char out[8]) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  bool found = false;
  for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    unsigned char address[8] = {};
    std::memcpy(address, ll->sll_addr, std::min<size_t>(ll->sll_halen, sizeof(address)));
    if (std::all_of(address, address + sizeof(address), [](unsigned char b) { return b == 0; })) continue;
    std::memcpy(out, address, sizeof(address));
    found = true;
  }
  freeifaddrs(all);
  return found;
}

uint64_t r3dTotalMemoryBytes() {
  struct sysinfo si = {};
  if (sysinfo(&si) != 0) return 0;
  return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

bool r3dKernelRelease(std::string* out) {
  utsname u = {};
  if (uname(&u) != 0) return false;
  *out = u.release;
  return true;
}

// Linux keeps the clock in /sys and /proc, which the hardware report reads
// itself.
bool r3dProcessorRatedMHz(uint32_t*) { return false; }
// The graphics card is read from /sys/class/drm by the hardware report.
bool r3dDisplayAdapter(uint32_t*, uint32_t*, std::string*) { return false; }

bool r3dListFolder(const char* path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(path);
  if (!dir) return false;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->emplace_back(e->d_name);
  }
  closedir(dir);
  return true;
}

bool r3dReadLinkTarget(const char* path, std::string* out) {
  char target[4096];
  const ssize_t n = readlink(path, target, sizeof(target) - 1);
  if (n <= 0) return false;
  out->assign(target, static_cast<size_t>(n));
  return true;
}

bool r3dIsSymbolicLink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}
