#pragma once

#include <cstddef>
#include <cstdint>

// The computing cores behind CalcCRC. Each takes and returns the raw register: no initial
// value or final XOR is applied here. CRC-32's register is the reflected one (zlib's value
// XOR 0xFFFFFFFF); the MSB-first ones (CRC-32Q, CRC-32/MPEG-2, CRC-16 of polynomial 0x1021)
// hold the register as the definition does.
namespace crckernel {

// Portable forms: the MSB-first CRCs sliced by sixteen through tables derived from their
// polynomials, CRC-32 through zlib.
uint32_t Crc32QTable(uint32_t reg, const void* data, size_t len);
uint32_t Crc32MpegTable(uint32_t reg, const void* data, size_t len);
uint16_t Crc16Table(uint16_t reg, const void* data, size_t len);
uint32_t Crc32Zlib(uint32_t reg, const void* data, size_t len);

// True when the processor has carry-less multiplication and SSE4.1, which the forms below
// need; they must not be called otherwise.
bool HaveClmul();
uint32_t Crc32QClmul(uint32_t reg, const void* data, size_t len);
uint32_t Crc32MpegClmul(uint32_t reg, const void* data, size_t len);
uint16_t Crc16Clmul(uint16_t reg, const void* data, size_t len);
uint32_t Crc32Clmul(uint32_t reg, const void* data, size_t len);

// True when the processor has 512-bit carry-less multiplication (VPCLMULQDQ with AVX-512F
// and BW); the 512-bit form of the MSB-first CRCs must not be called otherwise.
bool HaveVpclmul();
uint32_t Crc32QVpclmul(uint32_t reg, const void* data, size_t len);
uint32_t Crc32MpegVpclmul(uint32_t reg, const void* data, size_t len);
uint16_t Crc16Vpclmul(uint16_t reg, const void* data, size_t len);

// ISA-L's CRC-32 (reflected) and its MSB-first CRC-32 of polynomial 0x04C11DB7, where the
// build has the library; HaveIsal() tells.
bool HaveIsal();
uint32_t Crc32Isal(uint32_t reg, const void* data, size_t len);
uint32_t Crc32MpegIsal(uint32_t reg, const void* data, size_t len);

}  // namespace crckernel
