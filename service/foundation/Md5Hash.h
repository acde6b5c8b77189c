#pragma once

#include <cstdint>
#include <string>

// MD5 (RFC 1321) context with the reference interface.
struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];
  unsigned char buffer[64];
  unsigned char digest[16];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint32_t len);
// Leaves the 16-byte digest in ctx->digest.
void MD5Final(MD5_CTX* ctx);

class Md5Hash {
 public:
  // 32 lower-case hex digits of the digest of `len` bytes (below 4 GiB).
  static std::string Hash(const void* data, uint64_t len);
};
