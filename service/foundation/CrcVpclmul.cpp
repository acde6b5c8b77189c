// The MSB-first CRCs by 512-bit carry-less multiplication: four 512-bit accumulators fold
// 256 bytes a round, each 128-bit lane carried forward over 2048 bits; the accumulators are
// then folded into one, its four lanes into one 128-bit lane, and the 128-bit form (as in
// CrcClmul.cpp) finishes with the table form.
//
// Only the kernel with the target attribute uses the instructions; callers check
// HaveVpclmul first.
#include "CrcFoldKeys.h"
#include "CrcKernels.h"

#include <immintrin.h>

#define KEL_VPCLMUL_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse4.1")))

namespace {

using namespace crckernel;

struct WideKeys {
  LaneKeys k2048, k512, k384, k256, k128;
};

template <uint64_t kPoly>
const WideKeys& Keys() {
  static const WideKeys k = {MsbLaneKeys(2048, kPoly), MsbLaneKeys(512, kPoly), MsbLaneKeys(384, kPoly),
                             MsbLaneKeys(256, kPoly), MsbLaneKeys(128, kPoly)};
  return k;
}

KEL_VPCLMUL_TARGET inline __m512i Broadcast(const LaneKeys& k) {
  return _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo)));
}

KEL_VPCLMUL_TARGET inline __m128i Pair(const LaneKeys& k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// lane * keys ^ next, in every 128-bit lane.
KEL_VPCLMUL_TARGET inline __m512i Fold(__m512i lane, __m512i keys, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane, keys, 0x00),
                                   _mm512_clmulepi64_epi128(lane, keys, 0x11), next, 0x96);
}

KEL_VPCLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i keys, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, keys, 0x00), _mm_clmulepi64_si128(lane, keys, 0x11)), next);
}

// 64 bytes with each 16-byte lane's first byte on top.
KEL_VPCLMUL_TARGET inline __m512i Load(const unsigned char* p, __m512i swap) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), swap);
}

template <uint64_t kPoly>
KEL_VPCLMUL_TARGET uint32_t MsbVpclmul(uint32_t reg, const void* data, size_t len,
                                       uint32_t (*table)(uint32_t, const void*, size_t)) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (len < 256) return table(reg, p, len);
  const WideKeys& k = Keys<kPoly>();
  const __m512i swap = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i k2048 = Broadcast(k.k2048);
  const __m512i k512 = Broadcast(k.k512);
  // The register as the message's leading 32 bits: the top of the first lane.
  const __m512i first =
      _mm512_inserti32x4(_mm512_setzero_si512(), _mm_set_epi32(static_cast<int>(reg), 0, 0, 0), 0);
  __m512i z0 = _mm512_xor_si512(Load(p, swap), first);
  __m512i z1 = Load(p + 64, swap);
  __m512i z2 = Load(p + 128, swap);
  __m512i z3 = Load(p + 192, swap);
  p += 256;
  len -= 256;
  for (; len >= 256; p += 256, len -= 256) {
    z0 = Fold(z0, k2048, Load(p, swap));
    z1 = Fold(z1, k2048, Load(p + 64, swap));
    z2 = Fold(z2, k2048, Load(p + 128, swap));
    z3 = Fold(z3, k2048, Load(p + 192, swap));
  }
  z1 = Fold(z0, k512, z1);
  z2 = Fold(z1, k512, z2);
  z3 = Fold(z2, k512, z3);
  for (; len >= 64; p += 64, len -= 64) z3 = Fold(z3, k512, Load(p, swap));
  // The four lanes, earliest first, carried to the last one.
  const __m128i l0 = _mm512_maskz_extracti32x4_epi32(0xF, z3, 0);
  const __m128i l1 = _mm512_maskz_extracti32x4_epi32(0xF, z3, 1);
  const __m128i l2 = _mm512_maskz_extracti32x4_epi32(0xF, z3, 2);
  const __m128i l3 = _mm512_maskz_extracti32x4_epi32(0xF, z3, 3);
  const __m128i k128 = Pair(k.k128);
  __m128i x = Fold(l0, Pair(k.k384), Fold(l1, Pair(k.k256), Fold(l2, k128, l3)));
  const __m128i swap128 = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (; len >= 16; p += 16, len -= 16)
    x = Fold(x, k128, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap128));
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(x, swap128));
  return table(table(0, last, 16), p, len);
}

}  // namespace

namespace crckernel {

bool HaveVpclmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("vpclmulqdq") && HaveClmul();
  }();
  return have;
}

uint32_t Crc32QVpclmul(uint32_t reg, const void* data, size_t len) {
  return MsbVpclmul<kPolyQ>(reg, data, len, Crc32QTable);
}

uint32_t Crc32MpegVpclmul(uint32_t reg, const void* data, size_t len) {
  return MsbVpclmul<kPolyMpeg>(reg, data, len, Crc32MpegTable);
}

uint16_t Crc16Vpclmul(uint16_t reg, const void* data, size_t len) {
  return static_cast<uint16_t>(MsbVpclmul<kPoly16>(uint32_t(reg) << 16, data, len, Crc16TableWide) >> 16);
}

}  // namespace crckernel
