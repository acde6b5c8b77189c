/*
 * Checks the CRC-32, CRC-32Q and MD5 code against published values, a slow reference
 * implementation and one another. The file tests write their input to a temporary folder, then
 * compare the result for the file with that for the same bytes in memory. Progress callbacks are
 * recorded so that the reported byte counts and cancelling can be checked. A CRC of 0 also stands
 * for failure, so the log is read to see why a file gave it.
 */
#include "CalcCRC.h"
#include "FileHelpers.h"
#include "Md5Hash.h"
#include "TempDir.h"
#include "wisplog.h"
#include "zpk_util.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The bit-by-bit definition, as the reference for the table-driven code.
uint32_t BitwiseCrc32Q(const std::string& s) {
  // The register starts at 0 and is returned without a final inversion, so an empty input gives 0.
  uint32_t reg = 0;
  for (unsigned char c : s) {
    for (int bit = 7; bit >= 0; --bit) {
      // Bits enter at the top, highest bit of the byte first. For the single byte 0x01 the first
      // seven rounds leave 0; the last sets the top bit, which is shifted out, and the result is
      // the polynomial 0x814141AB itself.
      if ((c >> bit) & 1) reg ^= 0x80000000u;
      const bool out = (reg & 0x80000000u) != 0;
      reg <<= 1;
      if (out) reg ^= 0x814141ABu;
    }
  }
  return reg;
}

class ChecksumsTest : public ::testing::Test {
 protected:
  void SetUp() override { wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 0); }
  std::string logText() { return testsupport::readFile(dir_ / "wisp.log"); }
  // Returns the full path as a string the caller has to keep while using its c_str().
  std::string file(const std::string& name, const std::string& bytes) {
    testsupport::writeFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  testsupport::TempDir dir_;
};

struct Calls {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  // Counts calls from 1. The default -1 never equals the number of calls seen, so nothing is
  // cancelled.
  int cancelAt = -1;
};
int Record(void* ctx, uint64_t done, uint64_t total) {
  Calls* c = static_cast<Calls*>(ctx);
  c->seen.emplace_back(done, total);
  // The call is recorded before this test, so the cancelling call is itself in the list. A nonzero
  // return asks the calculation to stop.
  return static_cast<int>(c->seen.size()) == c->cancelAt ? 1 : 0;
}

TEST_F(ChecksumsTest, CheckValuesAndTextForm) {
  const std::string check = "123456789";
  // 0x3010BF7F and 0xCBF43926 are the standard check values of CRC-32Q and CRC-32 for the digits 1
  // to 9.
  EXPECT_EQ(0x3010BF7Fu, CalcCRC::CalcCRC32Q(check.data(), check.size()));
  const std::string path = file("check", check);
  EXPECT_EQ(0xCBF43926u, CalcCRC::CalcFileCRC32(path.c_str(), nullptr, nullptr));
  EXPECT_EQ(0x3010BF7Fu, CalcCRC::CalcFileCRC32Q(path.c_str(), 0, nullptr, nullptr));
  EXPECT_EQ("cbf43926", CalcCRC::crcToString(0xCBF43926u));
  EXPECT_EQ("3010bf7f", CalcCRC::crcToString(0x3010BF7Fu));
  // The text form is padded to eight lower-case hex digits, so 0 does not shrink to "0".
  EXPECT_EQ("00000000", CalcCRC::crcToString(0));
  EXPECT_EQ(0u, CalcCRC::CalcCRC32Q(nullptr, 5));
  EXPECT_EQ(0u, CalcCRC::CalcCRC32Q(check.data(), 0));
}

TEST_F(ChecksumsTest, TableDrivenCrc32QMatchesBitwiseDefinition) {
  // A fixed seed makes the random bytes the same on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // 7, 8 and 9 surround an eight-byte step, and 8191 is the read size seen in the progress test;
  // 20001 bytes would need three such reads.
  for (size_t len : {1u, 7u, 8u, 9u, 63u, 1000u, 8191u, 20001u}) {
    std::string s(len, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    EXPECT_EQ(BitwiseCrc32Q(s), CalcCRC::CalcCRC32Q(s.data(), s.size())) << len;
    const std::string path = file("r" + std::to_string(len), s);
    EXPECT_EQ(BitwiseCrc32Q(s), CalcCRC::CalcFileCRC32Q(path.c_str(), 0, nullptr, nullptr));
    // Starting at offset 1 must equal the CRC of the text without its first byte. For length 1 the
    // offset is the end of the file, and both sides are 0.
    EXPECT_EQ(BitwiseCrc32Q(s.substr(1)), CalcCRC::CalcFileCRC32Q(path.c_str(), 1, nullptr, nullptr));
  }
}

TEST_F(ChecksumsTest, ProgressSeesEveryReadAndCanCancel) {
  const std::string path = file("big", std::string(10000, 'x'));
  Calls calls;
  EXPECT_NE(0u, CalcCRC::CalcFileCRC32(path.c_str(), Record, &calls));
  // The first number is the running total, not the size of the last read: 8191 bytes, then the
  // remaining 1809 to reach 10000.
  const std::vector<std::pair<uint64_t, uint64_t>> want = {{8191, 10000}, {10000, 10000}};
  EXPECT_EQ(want, calls.seen);

  Calls offsetCalls;
  CalcCRC::CalcFileCRC32Q(path.c_str(), 9000, Record, &offsetCalls);
  ASSERT_EQ(1u, offsetCalls.seen.size());
  // With an offset, done counts from the offset, here 10000 - 9000 = 1000, while total stays the
  // size of the whole file. A progress display cannot expect done to reach total.
  EXPECT_EQ(std::make_pair(uint64_t(1000), uint64_t(10000)), offsetCalls.seen[0]);

  Calls past;
  // An offset at the end of the file still makes one callback, with 0 bytes done.
  EXPECT_EQ(0u, CalcCRC::CalcFileCRC32Q(path.c_str(), 10000, Record, &past));
  ASSERT_EQ(1u, past.seen.size());
  EXPECT_EQ(0u, past.seen[0].first);

  // One byte means the first callback is also the last. Cancelling there must still give 0,
  // although all the data has been read.
  const std::string one = file("one", "a");
  Calls cancel;
  cancel.cancelAt = 1;
  EXPECT_EQ(0u, CalcCRC::CalcFileCRC32(one.c_str(), Record, &cancel));
  EXPECT_NE(std::string::npos, logText().find("CRC calc cancelled"));
}

TEST_F(ChecksumsTest, UnusableFilesGiveZeroWithTheirRecord) {
  const std::string empty = file("empty", "");
  const std::string missing = (dir_ / "missing").string();
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one initializer list.
  for (auto fn : {+[](const char* p) { return CalcCRC::CalcFileCRC32(p, nullptr, nullptr); },
                  +[](const char* p) { return CalcCRC::CalcFileCRC32Q(p, 0, nullptr, nullptr); },
                  +[](const char* p) { return CalcCRC::CalcPartFileCRC32Q(p, 8); }}) {
    EXPECT_EQ(0u, fn(empty.c_str()));
    EXPECT_EQ(0u, fn(missing.c_str()));
    EXPECT_EQ(0u, fn(""));
  }
  const std::string log = logText();
  // The log is searched once after the loop, so this shows that the message was written for the
  // path, not which of the three functions wrote it.
  EXPECT_NE(std::string::npos, log.find("zero length file [" + empty + "]"));
  EXPECT_NE(std::string::npos, log.find("file not found [" + missing + "]"));
  EXPECT_EQ(0u, CalcCRC::CalcFileCRC32(nullptr, nullptr, nullptr));
}

TEST_F(ChecksumsTest, PartialCrc32QCoversTheFirstKibibytes) {
  std::string bytes(20000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  const std::string big = file("big", bytes);
  // The second argument counts units of 1024 bytes. 8 gives 8192 bytes, one more than the
  // 8191-byte read seen in the progress test, so stopping after a single read of that size would
  // miss the last byte.
  EXPECT_EQ(BitwiseCrc32Q(bytes.substr(0, 8192)), CalcCRC::CalcPartFileCRC32Q(big, 8));
  EXPECT_EQ(BitwiseCrc32Q(bytes.substr(0, 1024)), CalcCRC::CalcPartFileCRC32Q(big, 1));
  EXPECT_EQ(0u, CalcCRC::CalcPartFileCRC32Q(big, 0));
  // A file shorter than the requested part is covered whole: 100 bytes against a limit of 8192.
  const std::string small = file("small", bytes.substr(0, 100));
  EXPECT_EQ(CalcCRC::CalcFileCRC32Q(small.c_str(), 0, nullptr, nullptr),
            CalcCRC::CalcPartFileCRC32Q(small, 8));
}

TEST_F(ChecksumsTest, BufferCrc32AndTheQuietFileCrc32) {
  const std::string check = "123456789";
  EXPECT_EQ(0xCBF43926u, CalcCRC::CalcCRC32(check.data(), check.size()));
  EXPECT_EQ(0u, CalcCRC::CalcCRC32(nullptr, 5));
  EXPECT_EQ(0u, CalcCRC::CalcCRC32(check.data(), 0));

  // Sizes around the 1023-byte reads, each against the logging file CRC.
  std::mt19937 rng(3);
  // 5000 bytes take four full reads and a last one of 908, which checks that the CRC carries over
  // between reads.
  for (size_t len : {1u, 1022u, 1023u, 1024u, 5000u}) {
    std::string s(len, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    const std::string path = file("z" + std::to_string(len), s);
    EXPECT_EQ(CalcCRC::CalcCRC32(s.data(), s.size()), zpk_util::calculateFileCRC(path)) << len;
    EXPECT_EQ(CalcCRC::CalcFileCRC32(path.c_str(), nullptr, nullptr), zpk_util::calculateFileCRC(path))
        << len;
  }
  EXPECT_EQ(0xCBF43926u, zpk_util::calculateFileCRC(file("check", check)));

  // Taken after the loop, because CalcFileCRC32 writes to the log. From here only the quiet
  // function runs, so the two texts must be identical.
  const std::string before = logText();
  EXPECT_EQ(0u, zpk_util::calculateFileCRC(file("empty", "")));
  EXPECT_EQ(0u, zpk_util::calculateFileCRC((dir_ / "missing").string()));
  EXPECT_EQ(before, logText());  // no record of its own
}

// MD5 pads with one byte 0x80 and an eight-byte length. The 62-character text therefore spills its
// padding into a second block, and the 80-character one fills a block and leaves 16 bytes over.
TEST(Md5HashTest, KnownDigests) {
  // The test suite of RFC 1321, appendix A.5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, Md5Hash::Hash(c.first.data(), c.first.size())) << c.first;
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Hash::Hash(nullptr, 0));
  // No bytes behind a null pointer, whatever the length says.
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Hash::Hash(nullptr, 5));
}

// Lengths around the 64-byte block and its 56-byte padding limit, and one of many blocks.
TEST(Md5HashTest, BlockBoundaries) {
  // 55 bytes plus the nine bytes of padding fill one block exactly; 56 need a second block. 127
  // and 128 repeat the edge after a full first block.
  const std::vector<std::pair<size_t, std::string>> cases = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"},  {127, "acce2474d6cc8302120d09c818d17ef7"},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
  };
  for (const auto& c : cases) {
    std::string bytes;
    // The digests above belong to this byte pattern, so changing the formula means computing them
    // again.
    for (size_t i = 0; i < c.first; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
    EXPECT_EQ(c.second, Md5Hash::Hash(bytes.data(), bytes.size())) << c.first;
  }
  std::string many;
  // 4099 * 256 = 1049344 bytes, exactly 16396 blocks, so the last block holds nothing but padding
  // and the length.
  for (int r = 0; r < 4099; ++r)
    for (int b = 0; b < 256; ++b) many.push_back(static_cast<char>(b));
  EXPECT_EQ("5904ba4cc89513dbed12b0d5933e8e3a", Md5Hash::Hash(many.data(), many.size()));
}

}  // namespace
