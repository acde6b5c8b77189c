#pragma once

#include <cstddef>
#include <cstdint>

// The computing cores behind CalcCRC. Each takes and returns the raw register: no initial
// value or final XOR is applied here. CRC-32's register is the reflected one (zlib's value
// XOR 0xFFFFFFFF); CRC-32Q's is the MSB-first one.
namespace crckernel {

// Portable forms: CRC-32Q sliced by sixteen through tables derived from the polynomial,
// CRC-32 through zlib.
uint32_t Crc32QTable(uint32_t reg, const void* data, size_t len);
uint32_t Crc32Zlib(uint32_t reg, const void* data, size_t len);

// True when the processor has carry-less multiplication and SSE4.1, which the two forms
// below need; they must not be called otherwise.
bool HaveClmul();
uint32_t Crc32QClmul(uint32_t reg, const void* data, size_t len);
uint32_t Crc32Clmul(uint32_t reg, const void* data, size_t len);

}  // namespace crckernel
