/*
 * Inflates one pack member through zlib in 16 KB pieces, holding on to its last four bytes and
 * counting the output, so that a wrong length is noticed without keeping the member.
 */
#include "InflatedTail.h"

#include <zlib.h>

#include <cstring>

namespace {

struct Inflater {
  z_stream zs{};
  bool open = false;
  Inflater() { open = inflateInit(&zs) == Z_OK; }
  ~Inflater() {
    // inflateEnd may follow only a successful inflateInit.
    if (open) inflateEnd(&zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

bool InflatedTail(std::istream& pack, uint64_t packSize, const ChartBinUtil::SFileTableEntry& entry,
                  uint32_t& tail) {
  // Added in 64 bits, since a 32-bit sum could wrap and pass the test.
  if (entry.fullSize < 4 || uint64_t(entry.offset) + entry.storedSize > packSize) return false;
  Inflater z;
  if (!z.open) return false;
  // A read that hit the end for an earlier member leaves error bits that would make the seek fail.
  pack.clear();
  pack.seekg(static_cast<std::streamoff>(entry.offset));
  if (!pack) return false;
  unsigned char in[16384], out[16384], last[4] = {};
  uint64_t produced = 0;
  uint32_t left = entry.storedSize;
  int rc = Z_OK;
  // If the input runs out before the stream ends, inflate reports an error and the result is
  // false.
  while (rc != Z_STREAM_END) {
    // With the input used up, inflate may still owe output from the last piece.
    if (z.zs.avail_in == 0 && left > 0) {
      const uint32_t want = left < sizeof in ? left : static_cast<uint32_t>(sizeof in);
      pack.read(reinterpret_cast<char*>(in), want);
      if (static_cast<uint32_t>(pack.gcount()) != want) return false;
      left -= want;
      z.zs.next_in = in;
      z.zs.avail_in = want;
    }
    z.zs.next_out = out;
    z.zs.avail_out = sizeof out;
    rc = inflate(&z.zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return false;
    const size_t n = sizeof out - z.zs.avail_out;
    produced += n;
    if (produced > entry.fullSize) return false;
    // Keep the newest four bytes across pieces.
    if (n >= 4) {
      memcpy(last, out + n - 4, 4);
    } else if (n > 0) {
      // With A B C D held and one new byte E, this leaves B C D E.
      memmove(last, last + n, 4 - n);
      memcpy(last + 4 - n, out, n);
    }
  }
  if (produced != entry.fullSize) return false;
  tail = uint32_t(last[0]) | uint32_t(last[1]) << 8 | uint32_t(last[2]) << 16 | uint32_t(last[3]) << 24;
  return true;
}
