// The CRCs by carry-less multiplication. A buffer is folded 64 bytes at a time in four
// 128-bit lanes: a lane is carried forward over the bits that follow it by multiplying its
// two halves with x^k mod P, which keeps it congruent to the message so far while its degree
// stays below 128. The last lane is then reduced by the table form, with the tail.
//
// Only the functions marked with the target attribute use the instructions, so the rest of
// the build stays plain x86-64; callers check HaveClmul first.
#include "CrcFoldKeys.h"
#include "CrcKernels.h"

#include <immintrin.h>

#define KEL_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

namespace {

using crckernel::kPoly16;
using crckernel::kPolyMpeg;
using crckernel::kPolyQ;
using crckernel::XPowMod;

const uint64_t kPoly32 = kPolyMpeg;  // CRC-32, reflected below

uint32_t Reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// In the reflected form a 64 x 64 bit product lands one place off; holding the constant with
// bit i as the coefficient of x^(32-i) makes the product of a lane and c stand for
// lane * c * x^32 in the register.
uint64_t Reflected33(uint32_t c) { return uint64_t(Reflect32(c)) << 1; }

// The multipliers of a lane's low and high 64-bit halves for a fold over 512 bits (four lanes
// ahead) and over 128 bits (one lane ahead).
struct FoldKeys {
  uint64_t lo512, hi512, lo128, hi128;
};

// MSB-first: the register's high half holds the earlier bits, lane = hi * x^64 + lo.
template <uint64_t kPoly>
const FoldKeys& MsbKeys() {
  static const FoldKeys k = {XPowMod(512, kPoly), XPowMod(512 + 64, kPoly), XPowMod(128, kPoly),
                             XPowMod(128 + 64, kPoly)};
  return k;
}

// Reflected: the low half holds the earlier bits.
const FoldKeys& Keys32() {
  static const FoldKeys k = {Reflected33(XPowMod(512 + 32, kPoly32)), Reflected33(XPowMod(512 - 32, kPoly32)),
                             Reflected33(XPowMod(128 + 32, kPoly32)),
                             Reflected33(XPowMod(128 - 32, kPoly32))};
  return k;
}

KEL_CLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i keys, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(lane, keys, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(lane, keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// One block as a lane; MSB-first lanes have the block's first byte on top.
template <bool kSwap>
KEL_CLMUL_TARGET inline __m128i Load(const unsigned char* p, __m128i swap) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return kSwap ? _mm_shuffle_epi8(v, swap) : v;
}

// Folds all whole 16-byte blocks of at least 64 bytes; `first` is XORed into the first block
// (the register as the message's leading bits). Returns the last lane; p and len advance.
template <bool kSwap>
KEL_CLMUL_TARGET __m128i FoldBlocks(const FoldKeys& k, __m128i first, const unsigned char*& p, size_t& len) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(k.hi512), static_cast<long long>(k.lo512));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(k.hi128), static_cast<long long>(k.lo128));
  __m128i x0 = _mm_xor_si128(Load<kSwap>(p, swap), first);
  __m128i x1 = Load<kSwap>(p + 16, swap);
  __m128i x2 = Load<kSwap>(p + 32, swap);
  __m128i x3 = Load<kSwap>(p + 48, swap);
  p += 64;
  len -= 64;
  for (; len >= 64; p += 64, len -= 64) {
    x0 = Fold(x0, k512, Load<kSwap>(p, swap));
    x1 = Fold(x1, k512, Load<kSwap>(p + 16, swap));
    x2 = Fold(x2, k512, Load<kSwap>(p + 32, swap));
    x3 = Fold(x3, k512, Load<kSwap>(p + 48, swap));
  }
  x1 = Fold(x0, k128, x1);
  x2 = Fold(x1, k128, x2);
  x3 = Fold(x2, k128, x3);
  for (; len >= 16; p += 16, len -= 16) x3 = Fold(x3, k128, Load<kSwap>(p, swap));
  return kSwap ? _mm_shuffle_epi8(x3, swap) : x3;
}

// MSB-first: bytes are swapped so that the first byte is the lane's top; the register goes
// into the top 32 bits. `table` reduces the last lane and the tail.
template <uint64_t kPoly>
KEL_CLMUL_TARGET uint32_t MsbClmul(uint32_t reg, const void* data, size_t len,
                                   uint32_t (*table)(uint32_t, const void*, size_t)) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (len < 64) return table(reg, p, len);
  const __m128i first = _mm_set_epi32(static_cast<int>(reg), 0, 0, 0);
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), FoldBlocks<true>(MsbKeys<kPoly>(), first, p, len));
  return table(table(0, last, 16), p, len);
}

}  // namespace

namespace crckernel {

bool HaveClmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return have;
}

uint32_t Crc32QClmul(uint32_t reg, const void* data, size_t len) {
  return MsbClmul<kPolyQ>(reg, data, len, Crc32QTable);
}

uint32_t Crc32MpegClmul(uint32_t reg, const void* data, size_t len) {
  return MsbClmul<kPolyMpeg>(reg, data, len, Crc32MpegTable);
}

uint16_t Crc16Clmul(uint16_t reg, const void* data, size_t len) {
  return static_cast<uint16_t>(MsbClmul<kPoly16>(uint32_t(reg) << 16, data, len, Crc16TableWide) >> 16);
}

KEL_CLMUL_TARGET uint32_t Crc32Clmul(uint32_t reg, const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (len < 64) return Crc32Zlib(reg, p, len);
  const __m128i first = _mm_cvtsi32_si128(static_cast<int>(reg));
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), FoldBlocks<false>(Keys32(), first, p, len));
  return Crc32Zlib(Crc32Zlib(0, last, 16), p, len);
}

}  // namespace crckernel
