/*
 * Streams a file through a fixed buffer to compute its CRC-32.
 */
#include "zpk_util.h"

#include "CalcCRC.h"

#include <fstream>

uint32_t zpk_util::calculateFileCRC(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    in.exceptions(std::ios::badbit);
    uint32_t reg = 0xFFFFFFFFu;
    char buf[1023];
    // A short last read fails yet delivers bytes, which gcount() reports.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
      reg = CalcCRC::UpdateCRC32(reg, buf, static_cast<size_t>(in.gcount()));
    return reg ^ 0xFFFFFFFFu;
  } catch (const std::ios::failure&) {
    return 0;
  }
}
