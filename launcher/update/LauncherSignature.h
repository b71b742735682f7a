// Authenticity of launcher builds. A published launcher carries an Ed25519
// signature over its own bytes as a trailer at the very end of the file:
//
//   [signed bytes][16-byte magic kLauncherSignatureMagic][64-byte signature]
//
// The signature covers the signed bytes only. An ELF loader ignores bytes
// past the last segment, so a signed launcher runs as it is, and the CRC-32
// and size in the launcher descriptor cover the whole signed file.
//
// The running launcher accepts a downloaded build only when it verifies
// against the publisher's public key (gUpdatePublicKey); the private key is
// held by the maintainer and used by the morvane-sign tool.
//
// Free of updater types and of the build settings (keys are passed in), so
// the tool and the tests link it alone. Every function is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kLauncherSignatureMagicSize = 16;
constexpr size_t kLauncherSignatureSize = 64;
constexpr size_t kLauncherSignatureTrailerSize = kLauncherSignatureMagicSize + kLauncherSignatureSize;
extern const unsigned char kLauncherSignatureMagic[kLauncherSignatureMagicSize];

enum ELauncherSignature {
  LSIG_OK,          // signed by the key
  LSIG_NO_TRAILER,  // no trailer at the end (unsigned, or cut off)
  LSIG_BAD_KEY,     // the public key is empty or not an Ed25519 PEM key
  LSIG_MISMATCH,    // a trailer whose signature does not verify with the key
};

// A short text for a result, for log lines and tool messages.
const char* LauncherSignatureText(ELauncherSignature result);

// True when the last bytes of data are a signature trailer; *signedSize (if
// given) receives the length of the signed bytes before it.
bool HasLauncherSignature(const void* data, size_t size, size_t* signedSize = nullptr);

// Checks the trailer of data against an Ed25519 public key in PEM form
// ("-----BEGIN PUBLIC KEY-----"). Only LSIG_OK means the file is authentic.
ELauncherSignature VerifyLauncherSignature(const void* data, size_t size, const char* publicKeyPem);

// Signs `size` bytes with an Ed25519 private key in PEM form and returns the
// trailer to append (kLauncherSignatureTrailerSize bytes). False, with a
// reason in *error, when the key cannot be read or is not Ed25519.
bool MakeLauncherSignature(const void* data, size_t size, const std::string& privateKeyPem,
                           std::string* trailer, std::string* error);
