// The carry-less multiplication CRCs (128- and 512-bit) and ISA-L's against the bit-by-bit
// definitions, and the portable forms (the ones a processor without the instructions runs)
// against the same references.
#include "CalcCRC.h"
#include "CrcKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Works on the bare register: no initial value, no final XOR, and a length of zero returns reg
// unchanged. That is what lets a test start from any register and chain calls. Message bits enter
// at the top one at a time, highest bit first.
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

uint32_t BitwiseCrc32Mpeg(uint32_t reg, const unsigned char* p, size_t len) {
  for (; len > 0; --len, ++p) {
    // Taking in the whole byte at once equals feeding it bit by bit from the top, because the
    // lower bits move up to the top position as the register shifts.
    reg ^= uint32_t(*p) << 24;
    for (int k = 0; k < 8; ++k) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
  }
  return reg;
}

// CRC-16 of polynomial 0x1021, MSB first; the register in the low 16 bits.
uint32_t BitwiseCrc16(uint32_t reg, const unsigned char* p, size_t len) {
  // Whatever the caller has in the upper half is dropped, as it is in Wide16, so both sides of a
  // comparison start from the same 16 bits.
  uint16_t r = static_cast<uint16_t>(reg);
  for (; len > 0; --len, ++p) {
    r ^= static_cast<uint16_t>(*p << 8);
    for (int k = 0; k < 8; ++k)
      r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ 0x1021u) : static_cast<uint16_t>(r << 1);
  }
  return r;
}

// Reflected CRC-32 on the raw register.
uint32_t BitwiseCrc32(uint32_t reg, const unsigned char* p, size_t len) {
  for (; len > 0; --len, ++p) {
    reg ^= *p;
    // The mirror image of the MPEG loop: 0xEDB88320 is 0x04C11DB7 with its bits reversed, so the
    // register shifts right and the byte enters at the low end without a shift.
    for (int k = 0; k < 8; ++k) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  // The standard fixes the output of mt19937 for a given seed, so a failing length or offset can
  // be reproduced on another machine.
  std::mt19937 rng(seed);
  for (unsigned char& c : v) c = static_cast<unsigned char>(rng());
  return v;
}

typedef uint32_t (*Kernel)(uint32_t, const void*, size_t);
typedef uint32_t (*Reference)(uint32_t, const unsigned char*, size_t);

// What a form requires of the processor or the build before it may be called; SetUp turns an unmet
// need into a skip.
enum class Needs { nothing, clmul, vpclmul, isal };

struct Form {
  const char* name;
  Kernel kernel;
  Reference reference;
  Needs needs;
};

// The CRC-16 forms on a 32-bit register of which the low half counts.
template <uint16_t (*kKernel)(uint16_t, const void*, size_t)>
uint32_t Wide16(uint32_t reg, const void* p, size_t n) {
  // Passing the kernel as a template argument gives each 16-bit form its own plain function of
  // type Kernel, which a captured variable could not.
  return kKernel(static_cast<uint16_t>(reg), p, n);
}

// A form listed here gets the whole suite. Its last entry must name the instructions it executes,
// or SetUp would let it run on a processor that lacks them. Names must stay distinct, as they
// become test names.
const Form kForms[] = {
    {"crc32q table", crckernel::Crc32QTable, BitwiseCrc32Q, Needs::nothing},
    {"crc32 zlib", crckernel::Crc32Zlib, BitwiseCrc32, Needs::nothing},
    {"crc32mpeg table", crckernel::Crc32MpegTable, BitwiseCrc32Mpeg, Needs::nothing},
    {"crc16 table", Wide16<crckernel::Crc16Table>, BitwiseCrc16, Needs::nothing},
    {"crc32q clmul", crckernel::Crc32QClmul, BitwiseCrc32Q, Needs::clmul},
    {"crc32 clmul", crckernel::Crc32Clmul, BitwiseCrc32, Needs::clmul},
    {"crc32mpeg clmul", crckernel::Crc32MpegClmul, BitwiseCrc32Mpeg, Needs::clmul},
    {"crc16 clmul", Wide16<crckernel::Crc16Clmul>, BitwiseCrc16, Needs::clmul},
    {"crc32q vpclmul", crckernel::Crc32QVpclmul, BitwiseCrc32Q, Needs::vpclmul},
    {"crc32mpeg vpclmul", crckernel::Crc32MpegVpclmul, BitwiseCrc32Mpeg, Needs::vpclmul},
    {"crc16 vpclmul", Wide16<crckernel::Crc16Vpclmul>, BitwiseCrc16, Needs::vpclmul},
    {"crc32 isal", crckernel::Crc32Isal, BitwiseCrc32, Needs::isal},
    {"crc32mpeg isal", crckernel::Crc32MpegIsal, BitwiseCrc32Mpeg, Needs::isal},
};

class CrcKernelTest : public ::testing::TestWithParam<Form> {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so an unsupported kernel
  // is not called at all.
  void SetUp() override {
    const Needs n = GetParam().needs;
    if (n == Needs::clmul && !crckernel::HaveClmul())
      GTEST_SKIP() << "this processor has no carry-less multiplication";
    if (n == Needs::vpclmul && !crckernel::HaveVpclmul())
      GTEST_SKIP() << "this processor has no 512-bit carry-less multiplication";
    if (n == Needs::isal && !crckernel::HaveIsal()) GTEST_SKIP() << "this build has no ISA-L";
  }
};

// Every length up to 700 (below, at and past the 256-byte rounds, the 64-byte lanes and the
// 16-byte blocks) at every alignment in a 64-byte block, from a register that is not the
// initial one.
TEST_P(CrcKernelTest, ShortBuffersAtEveryAlignment) {
  const Form& f = GetParam();
  // The 64 spare bytes cover the offsets below, the largest of which is 58: 58 + 700 = 758 of 764
  // bytes.
  const std::vector<unsigned char> buf = RandomBytes(700 + 64, 11);
  std::mt19937 rng(5);
  // Offsets 0 to 16 are taken one by one, then 23, 30, 37, 44, 51 and 58, which keeps the
  // bit-by-bit reference affordable.
  for (size_t off = 0; off < 64; off += (off < 16 ? 1 : 7)) {
    for (size_t len = 0; len <= 700; ++len) {
      // For the CRC-16 forms the upper half is random as well, which checks that it has no
      // influence.
      const uint32_t reg = static_cast<uint32_t>(rng());
      ASSERT_EQ(f.reference(reg, buf.data() + off, len), f.kernel(reg, buf.data() + off, len))
          << f.name << " offset " << off << " length " << len;
    }
  }
}

TEST_P(CrcKernelTest, LargeBuffersAndChainedPieces) {
  const Form& f = GetParam();
  // The odd tail of 77 bytes and the start at offset 3 keep the large runs from being neat
  // multiples of a block, and the last length reaches exactly to the end of the buffer.
  const std::vector<unsigned char> buf = RandomBytes((3u << 20) + 77, 13);
  for (size_t len :
       {size_t(4096), size_t(8191), size_t(1u << 20) + 13, size_t(1u << 20) + 255, buf.size() - 3}) {
    const uint32_t want = f.reference(0xFFFFFFFFu, buf.data() + 3, len);
    ASSERT_EQ(want, f.kernel(0xFFFFFFFFu, buf.data() + 3, len)) << f.name << " length " << len;
  }
  // Pieces of random sizes, each register handed to the next call.
  const uint32_t whole = f.reference(0, buf.data(), buf.size());
  std::mt19937 rng(17);
  for (int round = 0; round < 4; ++round) {
    uint32_t reg = 0;
    for (size_t at = 0; at < buf.size();) {
      // Round 0 uses pieces of up to 199 bytes, later rounds up to 69999. A piece may be empty; it
      // must leave the register alone, and the loop simply draws again. The minimum stops the last
      // piece at the end of the buffer.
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
                           // GoogleTest does not accept blanks in parameter names, so "crc32q
                           // table" becomes "crc32q_table".
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

// Whichever form the processor selects, the public operations keep the catalogue values.
TEST(CalcCrcDispatch, CheckValuesThroughTheSelectedForm) {
  // The customary check message of CRC catalogues: the nine ASCII digits, without a terminating
  // zero.
  const std::string check = "123456789";
  EXPECT_EQ(0x3010BF7Fu, CalcCRC::CalcCRC32Q(check.data(), check.size()));
  EXPECT_EQ(0xCBF43926u, CalcCRC::CalcCRC32(check.data(), check.size()));
  EXPECT_EQ(0x29B1u, CalcCRC::CalcCRC16(check.data(), check.size()));
  EXPECT_EQ(0x0376E6E7u, CalcCRC::CalcCRC32Mpeg2(check.data(), check.size()));
  // The bitwise complement of the MPEG-2 value above, since the two differ only in the final XOR:
  // 0x0376E6E7 ^ 0xFFFFFFFF = 0xFC891918.
  EXPECT_EQ(0xFC891918u, CalcCRC::CalcCRC32Bzip2(check.data(), check.size()));
  // The empty message keeps the initial value (and its final XOR).
  EXPECT_EQ(0xFFFFu, CalcCRC::CalcCRC16(nullptr, 0));
  EXPECT_EQ(0xFFFFFFFFu, CalcCRC::CalcCRC32Mpeg2("", 0));
  EXPECT_EQ(0u, CalcCRC::CalcCRC32Bzip2("", 0));
  const std::vector<unsigned char> buf = RandomBytes(100000, 19);
  EXPECT_EQ(crckernel::Crc32QTable(0, buf.data(), buf.size()), CalcCRC::CalcCRC32Q(buf.data(), buf.size()));
  // The kernel works on the raw register, so the initial value and the final XOR that CalcCRC32
  // applies are added by hand. CRC-32Q above needs neither: it starts at zero.
  EXPECT_EQ(crckernel::Crc32Zlib(0xFFFFFFFFu, buf.data(), buf.size()) ^ 0xFFFFFFFFu,
            CalcCRC::CalcCRC32(buf.data(), buf.size()));
  EXPECT_EQ(crckernel::Crc32MpegTable(0xFFFFFFFFu, buf.data(), buf.size()),
            CalcCRC::CalcCRC32Mpeg2(buf.data(), buf.size()));
  EXPECT_EQ(crckernel::Crc16Table(0xFFFFu, buf.data(), buf.size()),
            CalcCRC::CalcCRC16(buf.data(), buf.size()));
}

}  // namespace
