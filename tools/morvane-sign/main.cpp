// morvane-sign: signs a launcher build for publishing.
//
//   morvane-sign --key KEY.pem [--resign] FILE
//
// Appends the signature trailer (see LauncherSignature.h) made with the
// Ed25519 private key in KEY.pem. A file that already carries a trailer is
// refused, since signing it again would sign the old signature too; with
// --resign its old trailer is taken off first. The file is replaced
// atomically (a temporary file in the same folder, renamed over it) and keeps
// its mode.
//
// Exit status as the other tools: 0 signed; 1 failed (a file could not be
// read or written, the key is unusable, the file is already signed); 2 wrong
// command line.
#include "CliArgs.h"
#include "LauncherSignature.h"
#include "ToolFiles.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] = "usage: morvane-sign --key KEY.pem [--resign] FILE\n";

int UsageError(const std::string& why) {
  std::fprintf(stderr, "morvane-sign: %s\n%s", why.c_str(), kUsage);
  return TOOL_EXIT_USAGE;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "morvane-sign: %s\n", why.c_str());
  return TOOL_EXIT_FAILURE;
}

// Reads the regular file at `path` whole; `st` gets its status. False with a
// reason that names the file.
bool ReadRegularFile(const std::string& path, struct stat& st, std::string& data, std::string& why) {
  if (stat(path.c_str(), &st) != 0) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "cannot read " + path + ": not a regular file";
    return false;
  }
  return ReadWholeFile(path, static_cast<unsigned long long>(st.st_size), data, why);
}

}  // namespace

int main(int argc, char** argv) {
  ToolArgs args;
  if (!args.Parse(argc, argv, 1, {{"key", true, false}, {"resign", false, false}}))
    return UsageError(args.Error());
  if (args.Has("help")) {
    std::printf("%s", kUsage);
    std::printf("Appends the signature made with the Ed25519 private key KEY.pem to FILE;\n"
                "--resign replaces the signature of a file that already has one.\n"
                "\n"
                "Exit status: 0 signed, 1 failed, 2 wrong command line.\n");
    return TOOL_EXIT_OK;
  }
  if (!args.Has("key")) return UsageError("--key is required");
  if (args.Operands().size() != 1) return UsageError("give exactly one file to sign");
  const std::string keyPath = args.Get("key");
  const std::string filePath = args.Operands()[0];
  const bool resign = args.Has("resign");

  std::string key, file, why;
  struct stat st;
  if (!ReadRegularFile(keyPath, st, key, why)) return Fail("cannot read key " + keyPath + " (" + why + ")");
  if (!ReadRegularFile(filePath, st, file, why)) return Fail(why);

  size_t signedSize = 0;
  if (HasLauncherSignature(file.data(), file.size(), &signedSize)) {
    if (!resign) return Fail(filePath + " is already signed; use --resign to replace its signature");
    file.resize(signedSize);
  }

  std::string trailer;
  if (!MakeLauncherSignature(file.data(), file.size(), key, &trailer, &why))
    return Fail("key " + keyPath + ": " + why);
  file += trailer;
  if (!ReplaceFile(filePath, file, why, static_cast<int>(st.st_mode & 07777)))
    return Fail(filePath + ": " + why);
  std::printf("morvane-sign: signed %s (%zu bytes)\n", filePath.c_str(), file.size());
  return TOOL_EXIT_OK;
}
