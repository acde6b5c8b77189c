// The carry-less multiplication CRCs against the bit-by-bit definitions, and the portable
// forms (the ones a processor without the instructions runs) against the same references.
#include "CalcCRC.h"
#include "CrcKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t BitwiseCrc32Q(uint32_t reg, const unsigned char* p, size_t len) {
  for (; len > 0; --len, ++p) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((*p >> bit) & 1) reg ^= 0x80000000u;
      const bool out = (reg & 0x80000000u) != 0;
      reg <<= 1;
      if (out) reg ^= 0x814141ABu;
    }
  }
  return reg;
}

// Reflected CRC-32 on the raw register.
uint32_t BitwiseCrc32(uint32_t reg, const unsigned char* p, size_t len) {
  for (; len > 0; --len, ++p) {
    reg ^= *p;
    for (int k = 0; k < 8; ++k) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  std::mt19937 rng(seed);
  for (unsigned char& c : v) c = static_cast<unsigned char>(rng());
  return v;
}

typedef uint32_t (*Kernel)(uint32_t, const void*, size_t);
typedef uint32_t (*Reference)(uint32_t, const unsigned char*, size_t);

struct Form {
  const char* name;
  Kernel kernel;
  Reference reference;
  bool needsClmul;
};

const Form kForms[] = {
    {"crc32q table", crckernel::Crc32QTable, BitwiseCrc32Q, false},
    {"crc32 zlib", crckernel::Crc32Zlib, BitwiseCrc32, false},
    {"crc32q clmul", crckernel::Crc32QClmul, BitwiseCrc32Q, true},
    {"crc32 clmul", crckernel::Crc32Clmul, BitwiseCrc32, true},
};

class CrcKernelTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    if (GetParam().needsClmul && !crckernel::HaveClmul())
      GTEST_SKIP() << "this processor has no carry-less multiplication";
  }
};

// Every length up to 300 (below, at and past the 64-byte lanes and the 16-byte blocks) at
// every alignment in a 16-byte block, from a register that is not the initial one.
TEST_P(CrcKernelTest, ShortBuffersAtEveryAlignment) {
  const Form& f = GetParam();
  const std::vector<unsigned char> buf = RandomBytes(300 + 16, 11);
  std::mt19937 rng(5);
  for (size_t off = 0; off < 16; ++off) {
    for (size_t len = 0; len <= 300; ++len) {
      const uint32_t reg = static_cast<uint32_t>(rng());
      ASSERT_EQ(f.reference(reg, buf.data() + off, len), f.kernel(reg, buf.data() + off, len))
          << f.name << " offset " << off << " length " << len;
    }
  }
}

TEST_P(CrcKernelTest, LargeBuffersAndChainedPieces) {
  const Form& f = GetParam();
  const std::vector<unsigned char> buf = RandomBytes((3u << 20) + 77, 13);
  for (size_t len : {size_t(4096), size_t(8191), size_t(1u << 20) + 13, buf.size() - 3}) {
    const uint32_t want = f.reference(0xFFFFFFFFu, buf.data() + 3, len);
    ASSERT_EQ(want, f.kernel(0xFFFFFFFFu, buf.data() + 3, len)) << f.name << " length " << len;
  }
  // Pieces of random sizes, each register handed to the next call.
  const uint32_t whole = f.reference(0, buf.data(), buf.size());
  std::mt19937 rng(17);
  for (int round = 0; round < 4; ++round) {
    uint32_t reg = 0;
    for (size_t at = 0; at < buf.size();) {
      const size_t n = std::min<size_t>(buf.size() - at, rng() % (round == 0 ? 200 : 70000));
      reg = f.kernel(reg, buf.data() + at, n);
      at += n;
    }
    EXPECT_EQ(whole, reg) << f.name << " round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CrcKernelTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& i) {
                           std::string n = i.param.name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

// Whichever form the processor selects, the public operations keep the catalogue values.
TEST(CalcCrcDispatch, CheckValuesThroughTheSelectedForm) {
  const std::string check = "123456789";
  EXPECT_EQ(0x3010BF7Fu, CalcCRC::CalcCRC32Q(check.data(), check.size()));
  EXPECT_EQ(0xCBF43926u, CalcCRC::CalcCRC32(check.data(), check.size()));
  const std::vector<unsigned char> buf = RandomBytes(100000, 19);
  EXPECT_EQ(crckernel::Crc32QTable(0, buf.data(), buf.size()), CalcCRC::CalcCRC32Q(buf.data(), buf.size()));
  EXPECT_EQ(crckernel::Crc32Zlib(0xFFFFFFFFu, buf.data(), buf.size()) ^ 0xFFFFFFFFu,
            CalcCRC::CalcCRC32(buf.data(), buf.size()));
}

}  // namespace
