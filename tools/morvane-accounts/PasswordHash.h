// Password hashes of the account service: scrypt (OpenSSL EVP_PBE_scrypt)
// with a fresh 16-byte random salt per hash and a 32-byte key, kept as one
// text "scrypt$N$r$p$SALT$KEY" (hexadecimal salt and key) so that a later
// change of the cost leaves the stored hashes readable.
//
// Cost: N = 2^15, r = 8, p = 1, that is 32 MiB of memory and some tens of
// milliseconds per hash: slow enough that a stolen database does not give
// up its passwords to a guessing run, fast enough for a login.
#pragma once

#include <string>

// A new hash of `password`; false only when OpenSSL fails.
bool HashPassword(const std::string& password, std::string& hash);

// True when `password` gives `hash` (compared in constant time); false for
// a wrong password and for a hash text that cannot be read.
bool VerifyPassword(const std::string& password, const std::string& hash);
