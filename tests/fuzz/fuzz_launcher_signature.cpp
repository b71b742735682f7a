// The launcher signature check over arbitrary downloaded bytes: it never
// crashes, and it accepts exactly the files signed with the build's key.
// The test settings trust this build tree's development key, whose private
// half is at hand: Ed25519 signs deterministically, so a file passes only
// when its trailer is the one signing its bytes makes again. Anything else
// that passed would be a forgery; a file so signed that failed, a check
// that refuses real launchers. A key that is no key refuses every file.
#include "BuildSettings.h"
#include "LauncherSignature.h"

#include "r3d.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string& DevKey() {
  static const std::string key = [] {
    std::ifstream in(MORVANE_DEV_SIGNING_KEY, std::ios::binary);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    r3d_assert(!pem.empty());
    return pem;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ELauncherSignature result = VerifyLauncherSignature(data, size, gUpdatePublicKey);
  size_t signedSize = 0;
  if (!HasLauncherSignature(data, size, &signedSize)) {
    r3d_assert(result == LSIG_NO_TRAILER);
    return 0;
  }
  r3d_assert(signedSize + kLauncherSignatureTrailerSize == size);
  r3d_assert(result == LSIG_OK || result == LSIG_MISMATCH);

  std::string trailer, why;
  r3d_assert(MakeLauncherSignature(data, signedSize, DevKey(), &trailer, &why));
  const bool authentic = std::memcmp(trailer.data(), data + signedSize, kLauncherSignatureTrailerSize) == 0;
  r3d_assert((result == LSIG_OK) == authentic);

  for (const char* key : {"", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"})
    r3d_assert(VerifyLauncherSignature(data, size, key) == LSIG_BAD_KEY);
  return 0;
}
