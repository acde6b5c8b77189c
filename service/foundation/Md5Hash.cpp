#include "Md5Hash.h"

#include <cstdio>
#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kS[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t tmp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + x[g], kS[i]);
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  memset(ctx->buffer, 0, sizeof ctx->buffer);
  memset(ctx->digest, 0, sizeof ctx->digest);
}

void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint32_t len) {
  uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  const uint32_t bits = len << 3;
  ctx->count[0] += bits;
  if (ctx->count[0] < bits) ++ctx->count[1];
  ctx->count[1] += len >> 29;
  const uint32_t partLen = 64 - index;
  uint32_t i = 0;
  if (len >= partLen) {
    memcpy(&ctx->buffer[index], data, partLen);
    Transform(ctx->state, ctx->buffer);
    for (i = partLen; i + 63 < len; i += 64) Transform(ctx->state, &data[i]);
    index = 0;
  }
  if (len > i) memcpy(&ctx->buffer[index], &data[i], len - i);
}

void MD5Final(MD5_CTX* ctx) {
  unsigned char bits[8];
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(ctx->count[i / 4] >> (8 * (i % 4)));
  const uint32_t index = (ctx->count[0] >> 3) & 0x3F;
  const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  static const unsigned char kPadding[64] = {0x80};
  MD5Update(ctx, kPadding, padLen);
  MD5Update(ctx, bits, 8);
  for (int i = 0; i < 16; ++i)
    ctx->digest[i] = static_cast<unsigned char>(ctx->state[i / 4] >> (8 * (i % 4)));
}

std::string Md5Hash::Hash(const void* data, uint64_t len) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  // Fed in pieces, so a buffer of 4 GiB or more is not cut by the 32-bit length.
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (p != nullptr && len > 0) {
    const uint32_t n = len > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(len);
    MD5Update(&ctx, p, n);
    p += n;
    len -= n;
  }
  MD5Final(&ctx);
  std::string out;
  char hex[3];
  for (unsigned char b : ctx.digest) {
    snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}
