// The generate mode, one step after the other:
//   1. the running executable: full path and file name;
//   2. its CRC-32 and size, and its signature;
//   3. the versioned file name "<name>_<version>.exe";
//   4. the versioned copy in the current directory;
//   5. the descriptor, named like the last part of the descriptor URL;
//   6. the box that tells the maintainer what was made.
// The copy is taken from the executable's own path, the file whose CRC-32
// and size go into the descriptor, so the published pair always matches
// whichever folder the mode runs in.
#include "GenerateUpdaterXML.h"

#include "BuildSettings.h"
#include "LauncherSignature.h"
#include "UpdaterDescriptors.h"
#include "r3d.h"
#include "r3dFSCompress.h"
#include "r3dFile.h"
#include "r3dPlatform.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The copy is a program like the file it is taken from.
void CopyReplacing(const char* from, const char* to) {
  std::string bytes;
  const std::string temp = std::string(to) + ".tmp";
  if (!r3dReadWholeFile(from, &bytes) ||
      !r3dReplaceFile(to, temp.c_str(), bytes.data(), bytes.size(), 0755, true))
    r3dFatal("unable to copy %s->%s\n", from, to);
}

// Turning down what the maintainer asked for is no fault of the program: the
// same lines and "Error!" box as a fatal error, but exit code 1 and no crash
// report, which would only hold a dump of a launcher working as it should.
[[noreturn]] R3D_PRINTF(1, 2) void Refuse(const char* fmt, ...) {
  char text[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  r3dLogWrite("!!! ERROR: %s\n", text);
  r3dLogWrite("... exiting\n");
  r3dMessageBox(text, "Error!", R3D_MB_OK);
  std::fflush(nullptr);
  r3dExitNow(1);
}

// Every launcher in the field refuses a build without a valid signature for
// its built-in key, so publishing one would only make each of them fail.
void RequireSignature(const char* exePath) {
  std::string exe;
  if (!r3dReadWholeFile(exePath, &exe)) r3dFatal("failed to read %s\n", exePath);
  ELauncherSignature check = VerifyLauncherSignature(exe.data(), exe.size(), gUpdatePublicKey);
  if (check != LSIG_OK) {
    Refuse("%s cannot be published: %s for this launcher's update key.\n"
           "Sign it with morvane-sign --key <publisher key> first, then run -generate again.\n",
           exePath, LauncherSignatureText(check));
  }
}

void WriteDescriptor(const char* fileName, const char* url, uint32_t crc, uint32_t size) {
  updUpdaterData launcher;
  launcher.url_ = url;
  launcher.crc_ = crc;
  launcher.ver_ = gLauncherVersion;
  launcher.size_ = size;
  const std::string xml = LauncherDescriptorXml(launcher);
  FILE* f = fopen_for_write(fileName, "w");
  bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
  // A descriptor cut short by a full disk must not pass for a written one.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) r3dFatal("failed to write %s\n", fileName);
}

}  // namespace

void GenerateUpdaterXML() {
  // 1. The running executable.
  char exePath[4096];
  if (!r3dGetExecutablePath(exePath, sizeof(exePath))) r3dFatal("failed to get the executable path\n");
  const char* exeName = std::strrchr(exePath, '/');
  r3d_assert(exeName);
  ++exeName;

  // 2. What the descriptor says about it.
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!r3dGetFileCRC32(exePath, &crc, &size)) r3dFatal("failed to get crc for %s\n", exePath);
  // The descriptor carries 32-bit sizes; a launcher cannot come near that.
  r3d_assert(size <= 0xFFFFFFFFull);
  RequireSignature(exePath);

  // 3. The versioned file name.
  char versioned[512];
  std::snprintf(versioned, sizeof(versioned), "%s_%s.exe", exeName, gLauncherVersion);

  // 4. The versioned copy.
  CopyReplacing(exePath, versioned);

  // 5. The descriptor.
  const char* updater_file = std::strrchr(gUpdaterXmlUrl, '/');
  r3d_assert(updater_file);
  ++updater_file;
  char url[1024];
  std::snprintf(url, sizeof(url), "%s%s", gUpdaterFolderUrl, versioned);
  WriteDescriptor(updater_file, url, crc, static_cast<uint32_t>(size));

  // 6. Tell the maintainer.
  char text[1024];
  std::snprintf(text, sizeof(text), "XML %s generated\nnew exe:%s", updater_file, versioned);
  r3dMessageBox(text, "Updater XML", R3D_MB_OK);
}
