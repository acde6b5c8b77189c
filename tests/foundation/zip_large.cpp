// Archives holding an entry over 4 GiB, made by Info-ZIP zip and by Python's zipfile. The entry
// is a sparse file with marks at its start, across the 4 GiB line and at its end; the stored
// archives get their zero runs punched out, so only the extracted copy takes real disk room.
#include "ZArchive.h"

#include "FileHelpers.h"
#include "RunCommand.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// 4160 MiB, 4362076160 bytes. A size cut to 32 bits would come out as 64 MiB, so the comparisons
// below would catch it.
const uint64_t kBigSize = (4096ull + 64) << 20;  // past the 32-bit sizes, yet quick to write
const uint64_t k4G = 1ull << 32;
const std::string kAfter = "the entry after the big one\n";

struct Mark {
  uint64_t at;
  std::string bytes;
};
// The middle mark starts 7 bytes early, so "across " lies below 4 GiB and "the" begins exactly on
// it. The last one ends at kBigSize and thereby fixes the length of the file.
const std::vector<Mark> kMarks = {
    {0, "start of the big entry"}, {k4G - 7, "across the 4 GiB line"}, {kBigSize - 4, "end!"}};

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
// Closes the file on each way out, the early return of a failed ASSERT included.
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

void makeSparseSource(const fs::path& file) {
  FilePtr f(fopen(file.c_str(), "wb"));
  ASSERT_TRUE(f);
  for (const Mark& m : kMarks) {
    // Seeking past the end and writing there leaves a hole that reads as zeros and takes no blocks
    // on file systems with sparse files.
    ASSERT_EQ(0, fseeko(f.get(), static_cast<off_t>(m.at), SEEK_SET));
    ASSERT_EQ(1u, fwrite(m.bytes.data(), m.bytes.size(), 1, f.get()));
  }
}

// Byte-compares the extracted file with the sparse source without holding either in memory.
void expectSameBytes(const fs::path& expected, const fs::path& actual) {
  ASSERT_EQ(fs::file_size(expected), fs::file_size(actual));
  FilePtr a(fopen(expected.c_str(), "rb"));
  FilePtr b(fopen(actual.c_str(), "rb"));
  ASSERT_TRUE(a && b);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  uint64_t offset = 0;
  for (;;) {
    const size_t na = fread(ba.data(), 1, ba.size(), a.get());
    const size_t nb = fread(bb.data(), 1, bb.size(), b.get());
    // Equal counts in each round mean that both files end together, so testing na alone is enough
    // to stop.
    ASSERT_EQ(na, nb) << "at " << offset;
    if (na == 0) break;
    ASSERT_EQ(0, memcmp(ba.data(), bb.data(), na)) << "in the MiB at " << offset;
    offset += na;
  }
}

uint64_t freeBytes(const fs::path& dir) {
  struct statvfs s;
  // A failed query counts as no space, which makes the test skip itself.
  if (statvfs(dir.c_str(), &s) != 0) return 0;
  // f_bavail counts what an unprivileged user may take, in units of f_frsize; the cast keeps the
  // product in 64 bits.
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Keeps only the values of the latest call, enough to see the final state. Returning 0 lets the
// unpack go on.
struct Progress {
  std::string lastName;
  uint64_t done = 0;
  uint64_t total = 0;
  static int cb(void* ctx, const char* name, uint64_t done, uint64_t total) {
    Progress* p = static_cast<Progress*>(ctx);
    p->lastName = name;
    p->done = done;
    p->total = total;
    return 0;
  }
};

// The entry is written as a stream, so zipfile does not know its size when it writes the header;
// force_zip64 reserves the 64-bit fields, without which passing the limit raises an error.
const char* kPythonZip = R"(
import sys, zipfile
out, method = sys.argv[1], {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}[sys.argv[2]]
with zipfile.ZipFile(out, 'w', compression=method, compresslevel=1) as z:
    with open('big.bin', 'rb') as src, z.open('big.bin', 'w', force_zip64=True) as dst:
        while True:
            chunk = src.read(1 << 22)
            if not chunk:
                break
            dst.write(chunk)
    z.write('after.txt')
)";

struct Maker {
  const char* label;
  bool python;  // else Info-ZIP zip
  bool stored;  // else deflated
};

// Run in the folder holding big.bin and after.txt.
std::vector<std::string> makerCommand(const Maker& m, const fs::path& archive) {
  // With -c, sys.argv[0] is "-c" itself, so the archive and the method arrive as 1 and 2.
  if (m.python) return {"python3", "-c", kPythonZip, archive.string(), m.stored ? "stored" : "deflated"};
  return {"zip", "-q", m.stored ? "-0" : "-1", "-X", archive.string(), "big.bin", "after.txt"};
}

class LargeArchive : public testing::TestWithParam<Maker> {};

TEST_P(LargeArchive, UnpacksWholeWithTheExactTotal) {
  TempDir tmp;
  // The stored archive briefly holds the entry's bytes until its holes are punched.
  const uint64_t needed = 2 * kBigSize + (1ull << 30);
  // Two copies of 4160 MiB and 1 GiB to spare make 9344 MiB.
  if (freeBytes(tmp.path()) < needed) {
    GTEST_SKIP() << "skipped: " << tmp.str() << " has less than " << needed << " bytes free";
  }
  const fs::path src = tmp / "src";
  fs::create_directories(src);
  makeSparseSource(src / "big.bin");
  writeFile(src / "after.txt", kAfter);

  ASSERT_EQ(0, runCommand(makerCommand(GetParam(), tmp / "a.zip"), src)) << GetParam().label;
  // Punching holes changes neither the length nor what is read back.
  ASSERT_EQ(0, runCommand({"fallocate", "--dig-holes", (tmp / "a.zip").string()}, tmp.path()));

  ZArchive za(nullptr);
  std::vector<ZArchive::ZA_FILE_INFO> files;
  ASSERT_EQ(ZArchive::ZA_SUCCESS, za.GetArchiveFileInfo((tmp / "a.zip").c_str(), files));
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ("big.bin", files[0].name);
  EXPECT_EQ(kBigSize, files[0].uncompressedSize);
  uint64_t total = 0;
  EXPECT_EQ(ZArchive::ZA_SUCCESS, za.GetTotalUncompressedSize((tmp / "a.zip").c_str(), total));
  EXPECT_EQ(kBigSize + kAfter.size(), total);

  Progress progress;
  const fs::path out = tmp / "out";
  ASSERT_EQ(ZArchive::ZA_SUCCESS,
            za.UnzipAll((tmp / "a.zip").c_str(), out.c_str(), &Progress::cb, &progress));
  // Both entries count into the total, so a 32-bit sum would show here as well.
  EXPECT_EQ(kBigSize + kAfter.size(), progress.total);
  EXPECT_EQ(progress.total, progress.done);
  EXPECT_EQ("after.txt", progress.lastName);
  EXPECT_EQ(kAfter, readFile(out / "after.txt"));
  expectSameBytes(src / "big.bin", out / "big.bin");
}

INSTANTIATE_TEST_SUITE_P(Zip64, LargeArchive,
                         testing::Values(Maker{"infozip stored", false, true},
                                         Maker{"infozip deflated", false, false},
                                         Maker{"python stored", true, true},
                                         Maker{"python deflated", true, false}),
                         [](const testing::TestParamInfo<Maker>& info) {
                           // Test names may not hold spaces, so "infozip stored" becomes
                           // "infozip_stored".
                           std::string n = info.param.label;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

}  // namespace
