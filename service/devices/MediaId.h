#pragma once

#include <cstdint>
#include <string>

// The media id of a mounted volume: a 64-bit hash of where and how it is
// mounted, written in decimal. Written out by hand so that the value does not
// depend on a library's hash of the platform.
namespace MediaId {

// seed XOR (v + 0x9E3779B9 + (seed << 6) + (seed >> 2)), modulo 2^64.
uint64_t combine(uint64_t seed, uint64_t value);
// The combination folded over the bytes, each read as a signed 8-bit number.
uint64_t hashText(const std::string& text);
std::string of(const std::string& mountPath, const std::string& label, uint32_t mountFlags,
               const std::string& fileSystem, const std::string& mountedFrom);

}  // namespace MediaId
