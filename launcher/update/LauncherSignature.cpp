// Ed25519 launcher signatures over OpenSSL 3.
#include "LauncherSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

// Exactly 16 characters with no terminating null, so it has to be compared and copied by length,
// never as a C string. Published launchers end in these bytes, so changing them makes
// HasLauncherSignature report those files as unsigned.
const unsigned char kLauncherSignatureMagic[kLauncherSignatureMagicSize] = {
    'M', 'O', 'R', 'V', 'A', 'N', 'E', '-', 'E', 'D', '2', '5', '5', '1', '9', ':'};

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Reads one PEM key from memory; `isPrivate` selects the kind. Null unless it
// is an Ed25519 key. The thread's OpenSSL error queue is left empty, so a
// failure here never shows up in a later TLS error report of the thread.
PkeyPtr ReadEd25519Key(const char* pem, size_t length, bool isPrivate) {
  PkeyPtr key;
  // BIO_new_mem_buf takes an int and reads a negative length as "null-terminated", so a larger
  // size must not reach the cast.
  if (length > 0 && length <= static_cast<size_t>(INT32_MAX)) {
    // The BIO reads `pem` in place without copying it; the parsed key no longer depends on either
    // once the BIO is freed.
    BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
    if (bio) {
      key.reset(isPrivate ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                          : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
      BIO_free(bio);
    }
  }
  // PEM parsing accepts other key types too, such as RSA, so the type is checked separately.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  ERR_clear_error();
  return key;
}

}  // namespace

const char* LauncherSignatureText(ELauncherSignature result) {
  switch (result) {
    case LSIG_OK:
      return "signature valid";
    case LSIG_NO_TRAILER:
      return "no signature";
    case LSIG_BAD_KEY:
      return "no usable public key";
    case LSIG_MISMATCH:
      return "signature does not match";
  }
  // Reached only by a value outside the enum.
  return "?";
}

// Looks for the magic only and does not check the signature. For a 1000-byte file the trailer
// starts at 920, the signature at 936, and *signedSize becomes 920. A file of exactly 80 bytes can
// pass with a signed size of 0.
bool HasLauncherSignature(const void* data, size_t size, size_t* signedSize) {
  if (!data || size < kLauncherSignatureTrailerSize) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t at = size - kLauncherSignatureTrailerSize;
  if (std::memcmp(bytes + at, kLauncherSignatureMagic, kLauncherSignatureMagicSize) != 0) return false;
  if (signedSize) *signedSize = at;
  return true;
}

// The trailer is looked for before the key is read, so an unsigned file gives LSIG_NO_TRAILER even
// when the key is unusable. A null key counts as an empty one. An OpenSSL failure, such as no
// context, ends as LSIG_MISMATCH, so an error never yields LSIG_OK.
ELauncherSignature VerifyLauncherSignature(const void* data, size_t size, const char* publicKeyPem) {
  size_t signedSize = 0;
  if (!HasLauncherSignature(data, size, &signedSize)) return LSIG_NO_TRAILER;
  PkeyPtr key = ReadEd25519Key(publicKeyPem, publicKeyPem ? std::strlen(publicKeyPem) : 0, false);
  if (!key) return LSIG_BAD_KEY;

  const auto* bytes = static_cast<const unsigned char*>(data);
  const unsigned char* signature = bytes + signedSize + kLauncherSignatureMagicSize;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 signs the message itself (no separate digest), hence the one-shot
  // EVP_DigestVerify with a null digest.
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature, kLauncherSignatureSize, bytes, signedSize) == 1;
  ERR_clear_error();
  return ok ? LSIG_OK : LSIG_MISMATCH;
}

bool MakeLauncherSignature(const void* data, size_t size, const std::string& privateKeyPem,
                           std::string* trailer, std::string* error) {
  PkeyPtr key = ReadEd25519Key(privateKeyPem.data(), privateKeyPem.size(), true);
  if (!key) {
    *error = "not an Ed25519 private key in PEM form";
    return false;
  }
  unsigned char signature[kLauncherSignatureSize];
  // Holds the buffer's room on entry and the written length afterwards, which is checked below.
  size_t signatureSize = sizeof(signature);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestSign(ctx.get(), signature, &signatureSize,
                                 static_cast<const unsigned char*>(data), size) == 1 &&
                  signatureSize == kLauncherSignatureSize;
  ERR_clear_error();
  if (!ok) {
    *error = "signing failed";
    return false;
  }
  // Filled only on success, replacing any earlier content: 16 + 64 = 80 bytes, which the caller
  // appends directly after the signed data.
  trailer->assign(reinterpret_cast<const char*>(kLauncherSignatureMagic), kLauncherSignatureMagicSize);
  trailer->append(reinterpret_cast<const char*>(signature), kLauncherSignatureSize);
  return true;
}
