#pragma once

#include <cstdint>
#include <string>

class Md5Hash {
 public:
  // MD5 (RFC 1321) of `len` bytes as 32 lower-case hex digits; a null pointer counts as no bytes.
  // Throws std::runtime_error when the crypto library cannot compute it.
  static std::string Hash(const void* data, uint64_t len);
};
