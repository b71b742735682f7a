// The launcher signature check over arbitrary downloaded bytes: it never
// crashes, and nothing the fuzzer makes passes for a file signed with the
// build's key.
#include "BuildSettings.h"
#include "LauncherSignature.h"

#include "r3d.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ELauncherSignature result = VerifyLauncherSignature(data, size, gUpdatePublicKey);
  r3d_assert(result != LSIG_OK);
  size_t signedSize = 0;
  if (HasLauncherSignature(data, size, &signedSize))
    r3d_assert(signedSize + kLauncherSignatureTrailerSize == size);
  else
    r3d_assert(result == LSIG_NO_TRAILER);
  return 0;
}
