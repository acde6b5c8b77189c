/*
 * Produces the random text and the hash from which session ids are made. randomSessionText turns
 * kernel random bytes into letters and digits, and gen_session_id hashes such text together with a
 * user name.
 */
#include "SessionId.h"

#include <civetweb.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Must match the length of kAlphabet without its terminating zero: 26 + 26 + 10.
const unsigned kAlphabetSize = 62;
// Bytes at or above this would make the modulo favour the first characters.
const unsigned kUnbiasedLimit = 256 - 256 % kAlphabetSize;

void fillRandom(unsigned char* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop continues
    // until the buffer is full.
    const ssize_t n = getrandom(buf + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("random source failed: ") + strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}
}  // namespace

void gen_session_id(char* out, unsigned long len, const char* random, const char* user) {
  if (out == nullptr || len == 0) return;
  out[0] = '\0';
  // mg_md5 writes 32 digits and a zero, 33 bytes in all. A null ends its argument list, so null
  // inputs are replaced by "".
  if (len > 32) mg_md5(out, random != nullptr ? random : "", user != nullptr ? user : "", nullptr);
}

std::string randomSessionText(size_t count) {
  std::string text;
  text.reserve(count);
  unsigned char buf[64];
  while (text.size() < count) {
    fillRandom(buf, sizeof buf);
    for (unsigned char b : buf) {
      // 256 % 62 is 8, so bytes 248 to 255 are dropped and each character is left with exactly
      // four byte values.
      if (b >= kUnbiasedLimit) continue;
      text.push_back(kAlphabet[b % kAlphabetSize]);
      if (text.size() == count) break;
    }
  }
  return text;
}
