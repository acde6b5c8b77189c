/*
 * Computes the digest in a single library call and spells it as hex, high half of each byte first:
 * 0x4F becomes "4f". Requiring a size of 16 keeps the loop within the 32 characters.
 */
#include "Md5Hash.h"

#include <openssl/evp.h>

#include <stdexcept>

static_assert(sizeof(size_t) >= sizeof(uint64_t), "every length fits the digest call");

std::string Md5Hash::Hash(const void* data, uint64_t len) {
  static const unsigned char kEmpty = 0;
  if (data == nullptr) {
    data = &kEmpty;
    len = 0;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, static_cast<size_t>(len), digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
    throw std::runtime_error("MD5 digest failed");
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}
