/*
 * Turns a password into a self-describing scrypt text and checks a password against such a text.
 * Both directions go through one derivation helper: hashing feeds it a new random salt and the
 * built-in costs, while checking splits the stored text at '$' and feeds back the salt, costs and
 * key length found there. Changing the built-in costs therefore affects new hashes only. Stored
 * fields are parsed and bounded before the derivation runs.
 */
#include "PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const uint64_t kCostN = uint64_t(1) << 15;
const uint64_t kCostR = 8;
const uint64_t kCostP = 1;
const size_t kSaltSize = 16;
const size_t kKeySize = 32;
// Stored hashes with a cost above these are refused rather than computed: a
// damaged or planted row must not make a login take all the memory.
const uint64_t kMaxN = uint64_t(1) << 20;
const uint64_t kMaxRp = 64;

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Takes lowercase digits only, as Hex writes them: "0a" gives the byte 10, "0A" is refused. Empty
// text fails too, which keeps VerifyPassword from comparing keys of zero bytes, a comparison that
// would succeed for whatever password.
bool Unhex(const std::string& text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      char c = text[j];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

// Nine digits at most, so `out` stays below 10^9 and the product r * p in VerifyPassword fits in
// 64 bits.
bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool Derive(const std::string& password, const unsigned char* salt, size_t saltSize, uint64_t n, uint64_t r,
            uint64_t p, unsigned char* key, size_t keySize) {
  // scrypt needs 128 * N * r * p bytes; allow that and a little more.
  uint64_t maxMem = 128 * n * r * p + (uint64_t(1) << 20);
  return EVP_PBE_scrypt(password.data(), password.size(), salt, saltSize, n, r, p, maxMem, key, keySize) == 1;
}

}  // namespace

bool HashPassword(const std::string& password, std::string& hash) {
  unsigned char salt[kSaltSize], key[kKeySize];
  // `hash` is assigned only after both OpenSSL steps succeed, so a failure leaves the caller's
  // text as it was.
  if (RAND_bytes(salt, sizeof(salt)) != 1) return false;
  if (!Derive(password, salt, sizeof(salt), kCostN, kCostR, kCostP, key, sizeof(key))) return false;
  hash = "scrypt$" + std::to_string(kCostN) + "$" + std::to_string(kCostR) + "$" + std::to_string(kCostP) +
         "$" + Hex(salt, sizeof(salt)) + "$" + Hex(key, sizeof(key));
  OPENSSL_cleanse(key, sizeof(key));
  return true;
}

bool VerifyPassword(const std::string& password, const std::string& hash) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = hash.find('$', start);
    parts.push_back(hash.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  uint64_t n = 0, r = 0, p = 0;
  std::vector<unsigned char> salt, want;
  if (parts.size() != 6 || parts[0] != "scrypt" || !ParseNumber(parts[1], n) || !ParseNumber(parts[2], r) ||
      !ParseNumber(parts[3], p) || !Unhex(parts[4], salt) || !Unhex(parts[5], want))
    return false;
  // scrypt takes N only as a power of two, for which n & (n - 1) is 0: 8 & 7 is 0, but 6 & 5 is 4.
  if (n < 2 || n > kMaxN || (n & (n - 1)) != 0 || r < 1 || p < 1 || r * p > kMaxRp) return false;
  std::vector<unsigned char> got(want.size());
  if (!Derive(password, salt.data(), salt.size(), n, r, p, got.data(), got.size())) return false;
  bool same = CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
  OPENSSL_cleanse(got.data(), got.size());
  return same;
}
