/*
 * Computes the MD5 of a memory block through OpenSSL and returns it as lowercase hexadecimal, two
 * characters per byte.
 */
#include "Md5Hash.h"

#include <openssl/evp.h>

#include <cstdio>

std::string Md5Hash::Hash(const void* data, uint64_t len) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data, static_cast<size_t>(len), md, &n, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    out += hex;
  }
  return out;
}
