/*
 * Folds the five mount properties into one number in a fixed order; changing the order or the
 * mixing changes every id.
 */
#include "MediaId.h"

namespace MediaId {

uint64_t combine(uint64_t seed, uint64_t value) {
  return seed ^ (value + 0x9E3779B9ULL + (seed << 6) + (seed >> 2));
}

// Empty text gives 0; "a" gives 0x61 + 0x9E3779B9 = 0x9E377A1A.
uint64_t hashText(const std::string& text) {
  uint64_t x = 0;
  for (const char c : text) {
    // A byte from 0x80 up widens with its sign.
    x = combine(x, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
  }
  return x;
}

std::string of(const std::string& mountPath, const std::string& label, uint32_t mountFlags,
               const std::string& fileSystem, const std::string& mountedFrom) {
  uint64_t seed = 0;
  seed = combine(seed, hashText(mountPath));
  seed = combine(seed, hashText(label));
  seed = combine(seed, mountFlags);
  seed = combine(seed, hashText(fileSystem));
  seed = combine(seed, hashText(mountedFrom));
  return std::to_string(seed);
}

}  // namespace MediaId
