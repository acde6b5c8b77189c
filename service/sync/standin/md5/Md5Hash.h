#pragma once

// Temporary stand-in with the interface of the foundation's MD5, used only
// until the real one lands.
#include <cstdint>
#include <string>

class Md5Hash {
 public:
  static std::string Hash(const void* data, uint64_t len);
};
