// ISA-L's CRC-32s, which pick their own kernels at run time. Both take the value with the
// inversions of their standards, so the raw register goes in and comes out inverted.
#include "CrcKernels.h"

#ifdef KEL_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace crckernel {

#ifdef KEL_HAVE_ISAL
bool HaveIsal() { return true; }

uint32_t Crc32Isal(uint32_t reg, const void* data, size_t len) {
  return ~crc32_gzip_refl(~reg, static_cast<const unsigned char*>(data), len);
}

uint32_t Crc32MpegIsal(uint32_t reg, const void* data, size_t len) {
  return ~crc32_ieee(~reg, static_cast<const unsigned char*>(data), len);
}
#else
bool HaveIsal() { return false; }
uint32_t Crc32Isal(uint32_t reg, const void* data, size_t len) { return Crc32Zlib(reg, data, len); }
uint32_t Crc32MpegIsal(uint32_t reg, const void* data, size_t len) { return Crc32MpegTable(reg, data, len); }
#endif

}  // namespace crckernel
