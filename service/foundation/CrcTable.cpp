#include "CrcKernels.h"

#include <zlib.h>

namespace {

// MSB-first tables for slicing by sixteen, built from the bit-by-bit definition. A CRC-16
// runs in the top half of a 32-bit register with its polynomial shifted up by 16: the low
// half then stays zero and the top half is the CRC-16's register.
template <uint32_t kPoly>
struct MsbTables {
  uint32_t t[16][256];
  MsbTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? ((c << 1) ^ kPoly) : (c << 1);
      t[0][i] = c;
    }
    for (int s = 1; s < 16; ++s)
      for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] << 8) ^ t[0][t[s - 1][i] >> 24];
  }
};

template <uint32_t kPoly>
uint32_t MsbTable(uint32_t reg, const void* data, size_t len) {
  static const MsbTables<kPoly> q;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (len >= 16) {
    const uint32_t a = reg ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    reg = q.t[15][a >> 24] ^ q.t[14][(a >> 16) & 0xFFu] ^ q.t[13][(a >> 8) & 0xFFu] ^ q.t[12][a & 0xFFu] ^
          q.t[11][p[4]] ^ q.t[10][p[5]] ^ q.t[9][p[6]] ^ q.t[8][p[7]] ^ q.t[7][p[8]] ^ q.t[6][p[9]] ^
          q.t[5][p[10]] ^ q.t[4][p[11]] ^ q.t[3][p[12]] ^ q.t[2][p[13]] ^ q.t[1][p[14]] ^ q.t[0][p[15]];
    p += 16;
    len -= 16;
  }
  for (; len > 0; --len, ++p) reg = (reg << 8) ^ q.t[0][(reg >> 24) ^ *p];
  return reg;
}

}  // namespace

namespace crckernel {

uint32_t Crc32QTable(uint32_t reg, const void* data, size_t len) {
  return MsbTable<0x814141ABu>(reg, data, len);
}

uint32_t Crc32MpegTable(uint32_t reg, const void* data, size_t len) {
  return MsbTable<0x04C11DB7u>(reg, data, len);
}

uint16_t Crc16Table(uint16_t reg, const void* data, size_t len) {
  return static_cast<uint16_t>(MsbTable<0x10210000u>(uint32_t(reg) << 16, data, len) >> 16);
}

// zlib takes and gives the inverted register, and at most 4 GiB per call.
uint32_t Crc32Zlib(uint32_t reg, const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uLong crc = reg ^ 0xFFFFFFFFu;
  while (len > 0) {
    const uInt n = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
    crc = crc32(crc, p, n);
    p += n;
    len -= n;
  }
  return static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
}

}  // namespace crckernel
