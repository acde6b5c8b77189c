/*
 * Builds small archives with minizip in a temporary folder, unpacks them with ZArchive and
 * compares the result code, the files on disk, the log and the progress calls. makeZip writes the
 * entries in the order given, which the tests rely on when they expect a failure to stop before
 * later entries. Damaged archives are made by reading the finished file, changing one byte and
 * writing it back. RecordingLog and Progress collect what ZArchive reports, so that the checks can
 * run after the call.
 */
#include "ZArchive.h"

#include "FileHelpers.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct Entry {
  std::string name;
  std::string data;
  bool stored = false;  // stored entries keep their bytes verbatim, so a test can corrupt them
};

void makeZip(const fs::path& file, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) FAIL() << "cannot create " << file;
  for (const Entry& e : entries) {
    zip_fileinfo zi = {};
    // Method 0 stores the data as it is. The name goes in unchanged, so tests can use backslashes,
    // ".." and leading slashes.
    ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                          e.stored ? 0 : Z_DEFLATED, e.stored ? 0 : Z_DEFAULT_COMPRESSION));
    if (!e.data.empty()) {
      ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())));
    }
    ASSERT_EQ(ZIP_OK, zipCloseFileInZip(zf));
  }
  ASSERT_EQ(ZIP_OK, zipClose(zf, nullptr));
}

// Puts both kinds of log call into one list in the order they come and drops the level. Formatted
// text is cut to 4095 characters by vsnprintf.
class RecordingLog : public ILog {
 public:
  void Log(LOG_LEVEL, const char* text) override { records.push_back(text); }
  void LogFmt(LOG_LEVEL, const char* fmt, ...) override {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    records.push_back(buf);
  }
  std::vector<std::string> records;
};

// names and done grow by one per call, so the same index in both belongs to one call.
struct Progress {
  std::vector<std::string> names;
  std::vector<uint64_t> done;
  uint64_t total = 0;
  int cancelAfter = -1;  // calls before returning non-zero; -1 never

  static int cb(void* ctx, const char* name, uint64_t done, uint64_t total) {
    Progress* p = static_cast<Progress*>(ctx);
    p->names.push_back(name);
    p->done.push_back(done);
    p->total = total;
    // The name is already added, so the size is the number of this call: with cancelAfter 0 the
    // first call gives 1 > 0 and cancels.
    return (p->cancelAfter >= 0 && static_cast<int>(p->names.size()) > p->cancelAfter) ? 1 : 0;
  }
};

// Letters that do not compress much, so a position inside the deflated data is easy to hit.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // A fixed seed gives the same text each run, so a byte position chosen in a test stays valid.
  // Unsigned overflow simply wraps.
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

}  // namespace

TEST(ZArchive, BadArgumentsAndBadArchivesGiveTheirCodes) {
  TempDir tmp;
  writeFile(tmp / "empty.zip", "");
  writeFile(tmp / "text.zip", "this is not a zip archive at all, just some text\n");
  const std::string out = (tmp / "out").string();
  struct Case {
    const char* label;
    std::string archive;
    const char* folder;
    int code;
  } cases[] = {
      {"empty folder", (tmp / "text.zip").string(), "", ZArchive::ZA_INVALID_PARAM},
      {"null folder", (tmp / "text.zip").string(), nullptr, ZArchive::ZA_INVALID_PARAM},
      {"empty archive path", "", out.c_str(), ZArchive::ZA_INVALID_PARAM},
      {"missing archive", (tmp / "missing.zip").string(), out.c_str(), ZArchive::ZA_FILE_NOT_FOUND},
      {"zero-size archive", (tmp / "empty.zip").string(), out.c_str(), ZArchive::ZA_INVALID_ZIP},
      {"not a zip", (tmp / "text.zip").string(), out.c_str(), ZArchive::ZA_FAIL},
  };
  for (const Case& c : cases) {
    RecordingLog log;
    ZArchive za(&log);
    EXPECT_EQ(c.code, za.UnzipAll(c.archive.c_str(), c.folder, nullptr, nullptr)) << c.label;
    // Parameters are checked before the first log record, so a refused call leaves the log empty.
    if (c.code == ZArchive::ZA_INVALID_PARAM) {
      EXPECT_TRUE(log.records.empty()) << c.label;
    }
  }

  RecordingLog log;
  ZArchive za(&log);
  const std::string missing = (tmp / "missing.zip").string();
  za.UnzipAll(missing.c_str(), out.c_str(), nullptr, nullptr);
  // ElementsAre wants exactly these records in this order; the last one joins the number 2 and the
  // text that ErrorCodeStr gives for it.
  EXPECT_THAT(log.records,
              testing::ElementsAre("UnzipAll started [" + missing + "] -> [" + out + "]",
                                   "zip file not found: [" + missing + "]",
                                   "UnzipAll return [2-File Not Found]:[" + missing + "] -> [" + out + "]"));
}

TEST(ZArchive, OutputFolderThatCannotBeMadeIsInvalidPath) {
  TempDir tmp;
  makeZip(tmp / "a.zip", {{"f.txt", "x"}});
  writeFile(tmp / "plain", "a file, not a folder");
  ZArchive za(nullptr);
  EXPECT_EQ(ZArchive::ZA_INVALID_PATH,
            za.UnzipAll((tmp / "a.zip").c_str(), (tmp / "plain" / "sub").c_str(), nullptr, nullptr));
}

TEST(ZArchive, ExtractsNamesFoldersAndEmptyFilesInsideTheFolder) {
  TempDir tmp;
  const std::string big = pattern(40000);
  // Backslashes count as separators and a leading slash is dropped, so "a\b.txt" lands in folder a
  // and "/abs.txt" directly in the output folder.
  makeZip(tmp / "a.zip", {{"top.txt", "top"},
                          {"a\\b.txt", "backslashed"},
                          {"d1/", ""},
                          {"d1/d2/", ""},
                          {"/abs.txt", "absolute"},
                          {"empty.txt", ""},
                          {"deep/er/big.bin", big}});
  Progress progress;
  ZArchive za(nullptr);
  const fs::path out = tmp / "out";
  ASSERT_EQ(ZArchive::ZA_SUCCESS,
            za.UnzipAll((tmp / "a.zip").c_str(), out.c_str(), &Progress::cb, &progress));

  EXPECT_EQ("top", readFile(out / "top.txt"));
  EXPECT_EQ("backslashed", readFile(out / "a" / "b.txt"));
  EXPECT_TRUE(fs::is_directory(out / "d1" / "d2"));
  EXPECT_EQ("absolute", readFile(out / "abs.txt"));
  // The content is compared too, so that an unrelated file of that name on the machine does not
  // fail the test.
  EXPECT_FALSE(fs::exists("/abs.txt") && readFile("/abs.txt") == "absolute");
  EXPECT_TRUE(fs::is_regular_file(out / "empty.txt"));
  EXPECT_EQ(0u, fs::file_size(out / "empty.txt"));
  EXPECT_EQ(big, readFile(out / "deep" / "er" / "big.bin"));
  EXPECT_FALSE(fs::exists(out / "tmp0z"));

  // Lengths of "top", "backslashed" and "absolute" plus 40000, so 40022; folders and the empty
  // file add nothing.
  const uint64_t total = 3 + 11 + 8 + big.size();
  EXPECT_EQ(total, progress.total);
  EXPECT_THAT(progress.names, testing::Contains("a\\b.txt"));  // the name as stored
  // done counts over the whole archive and does not start again with each entry.
  EXPECT_TRUE(std::is_sorted(progress.done.begin(), progress.done.end()));
  EXPECT_EQ(total, progress.done.back());

  std::vector<ZArchive::ZA_FILE_INFO> files;
  ASSERT_EQ(ZArchive::ZA_SUCCESS, za.GetArchiveFileInfo((tmp / "a.zip").c_str(), files));
  // Folders are listed too, and the names come with forward slashes, while the callback got the
  // stored form.
  ASSERT_EQ(7u, files.size());
  EXPECT_EQ("a/b.txt", files[1].name);
  EXPECT_EQ(11u, files[1].uncompressedSize);
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>("backslashed"), 11), files[1].crc);
  uint64_t sum = 0;
  EXPECT_EQ(ZArchive::ZA_SUCCESS, za.GetTotalUncompressedSize((tmp / "a.zip").c_str(), sum));
  EXPECT_EQ(total, sum);
}

TEST(ZArchive, ArchiveOfFoldersOnly) {
  TempDir tmp;
  // The folders end in either kind of slash, and the "." in "z/./" adds no level.
  makeZip(tmp / "dirs.zip", {{"x/", ""}, {"x\\y\\", ""}, {"z/./", ""}});
  ZArchive za(nullptr);
  ASSERT_EQ(ZArchive::ZA_SUCCESS,
            za.UnzipAll((tmp / "dirs.zip").c_str(), (tmp / "out").c_str(), nullptr, nullptr));
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "x" / "y"));
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "z"));

  std::vector<ZArchive::ZA_FILE_INFO> files;
  files.push_back({"kept", 0, 0, 0});
  EXPECT_EQ(ZArchive::ZA_INVALID_PARAM, za.GetArchiveFileInfo("", files));
  EXPECT_EQ(1u, files.size());
}

TEST(ZArchive, EntriesThatWouldLeaveTheFolderAreRefused) {
  // A ".." part is refused wherever it stands, even when the path would stay inside: "a//..//x"
  // would come to x in the output folder. Backslashes and a leading slash must not hide it.
  const char* names[] = {"../x", "..\\x", "a/../../x", "a\\..\\..\\x", "/../x", "a//..//x", "ok/..", ".."};
  for (const char* name : names) {
    TempDir tmp;
    makeZip(tmp / "evil.zip", {{name, "escaped"}});
    // Nested two deep so that an entry climbing one or two levels would land at nest/x or x, where
    // the checks look.
    const fs::path out = tmp / "nest" / "out";
    ZArchive za(nullptr);
    EXPECT_EQ(ZArchive::ZA_INVALID_PATH,
              za.UnzipAll((tmp / "evil.zip").c_str(), out.c_str(), nullptr, nullptr))
        << name;
    EXPECT_FALSE(fs::exists(tmp / "nest" / "x")) << name;
    EXPECT_FALSE(fs::exists(tmp / "x")) << name;
    EXPECT_FALSE(fs::exists(out / "x")) << name;
  }
}

TEST(ZArchive, CancelStopsAfterTheFirstBlock) {
  TempDir tmp;
  // Two full blocks and a rest, so more calls would follow if the first one did not cancel.
  const std::string big = pattern(ZArchive::kWriteBlockSize * 2 + 1000);
  makeZip(tmp / "a.zip", {{"first.bin", big}, {"second.txt", "never"}});
  Progress progress;
  progress.cancelAfter = 0;
  ZArchive za(nullptr);
  EXPECT_EQ(ZArchive::ZA_CANCELLED,
            za.UnzipAll((tmp / "a.zip").c_str(), (tmp / "out").c_str(), &Progress::cb, &progress));
  ASSERT_EQ(1u, progress.names.size());
  // The block is written before the callback is asked, and the partial file stays on disk.
  EXPECT_EQ(big.substr(0, ZArchive::kWriteBlockSize), readFile(tmp / "out" / "first.bin"));
  EXPECT_FALSE(fs::exists(tmp / "out" / "second.txt"));
}

TEST(ZArchive, CorruptEntryIsNeverReportedAsExtracted) {
  const std::string data = pattern(5000);
  for (bool stored : {true, false}) {
    TempDir tmp;
    makeZip(tmp / "a.zip", {{"good.txt", "fine"}, {"bad.bin", data, stored}, {"after.txt", "later"}});
    // In the local header the data follows the name, so "bad.bin" plus its 7 characters and 40
    // more lies inside the deflated data. The first hit is the local header, as the central
    // directory comes at the end of the archive.
    std::string bytes = readFile(tmp / "a.zip");
    // Flip one byte in the middle of the entry's data.
    const size_t at = stored ? bytes.find(data) + data.size() / 2 : bytes.find("bad.bin") + 7 + 40;
    ASSERT_NE(std::string::npos, at);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    writeFile(tmp / "a.zip", bytes);

    ZArchive za(nullptr);
    const int code = za.UnzipAll((tmp / "a.zip").c_str(), (tmp / "out").c_str(), nullptr, nullptr);
    // Changed stored bytes still read without trouble and fail only on the checksum. In deflated
    // data the damage may already stop inflate, so the exact code is left open.
    if (stored)
      EXPECT_EQ(ZArchive::ZA_INVALID_CRC, code);
    else
      EXPECT_NE(ZArchive::ZA_SUCCESS, code);
    EXPECT_FALSE(fs::exists(tmp / "out" / "after.txt")) << "extraction goes on after a corrupt entry";
  }
}

TEST(ZArchive, EveryCodeHasItsText) {
  const std::pair<int, const char*> texts[] = {{0, "Success"},
                                               {1, "Fail"},
                                               {2, "File Not Found"},
                                               {3, "Invalid Path"},
                                               {4, "Invalid Param"},
                                               {5, "Invalid zip file"},
                                               {6, "Invalid CRC"},
                                               {7, "Write Failed"},
                                               {8, "Cancelled"},
                                               {9, "Error code unknown"},
                                               {-1, "Error code unknown"}};
  for (const auto& t : texts) EXPECT_EQ(t.second, ZArchive::ErrorCodeStr(t.first)) << t.first;
  EXPECT_EQ(0, ZArchive::ErrorCodeFromUnzError(0));
  EXPECT_EQ(4, ZArchive::ErrorCodeFromUnzError(-102));
  EXPECT_EQ(5, ZArchive::ErrorCodeFromUnzError(-103));
  EXPECT_EQ(6, ZArchive::ErrorCodeFromUnzError(-105));
  // An unzip error without a code of its own becomes the general failure 1.
  EXPECT_EQ(1, ZArchive::ErrorCodeFromUnzError(-104));
}

// A link below the output folder, or the folder itself being one, is never
// written through: the unpack fails and what the link names stays as it was.
TEST(ZArchive, LinksOnTheWayAreNotFollowed) {
  const struct {
    const char* name;
    const char* entry;
    const char* link;  // below the output folder; "" for the folder itself
    bool toFolder;     // the link names the outside folder, else the file in it
  } cases[] = {
      {"folder on the way", "sub/f.txt", "sub", true},
      {"the entry's file", "f.txt", "f.txt", false},
      {"the output folder", "f.txt", "", true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path outside = tmp / "outside";
    writeFile(outside / "f.txt", "the user's");
    const fs::path out = tmp / "out";
    fs::create_directories(out.parent_path());
    // For the folder itself the link takes the place of out, which then must not exist yet;
    // otherwise out is made first to hold the link.
    const fs::path link = std::string(c.link).empty() ? out : out / c.link;
    if (link != out) fs::create_directories(out);
    if (c.toFolder)
      fs::create_directory_symlink(outside, link);
    else
      fs::create_symlink(outside / "f.txt", link);
    makeZip(tmp / "a.zip", {{c.entry, "new"}});
    ZArchive za(nullptr);
    EXPECT_NE(ZArchive::ZA_SUCCESS, za.UnzipAll((tmp / "a.zip").c_str(), out.c_str(), nullptr, nullptr))
        << c.name;
    EXPECT_EQ("the user's", readFile(outside / "f.txt")) << c.name;
    EXPECT_EQ(1, std::distance(fs::directory_iterator(outside), fs::directory_iterator())) << c.name;
    EXPECT_TRUE(za.Written().empty()) << c.name;
  }
}

// What the unpack made, in order, so that a caller can take back a failed one.
TEST(ZArchive, WrittenNamesTheFoldersItMadeAndTheFilesItWrote) {
  TempDir tmp;
  // old exists beforehand, so it is missing from the list, while the file put in it is named.
  fs::create_directories(tmp / "out" / "old");
  const std::string data = pattern(5000);
  makeZip(tmp / "a.zip", {{"old/a.txt", "a"}, {"new/b/c.txt", "c"}, {"new/bad.bin", data, true}});
  std::string bytes = readFile(tmp / "a.zip");
  const size_t at = bytes.find(data) + data.size() / 2;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  writeFile(tmp / "a.zip", bytes);
  ZArchive za(nullptr);
  EXPECT_NE(ZArchive::ZA_SUCCESS,
            za.UnzipAll((tmp / "a.zip").c_str(), (tmp / "out").c_str(), nullptr, nullptr));
  // Parents come before their content, so undoing has to run backwards. bad.bin is listed although
  // its checksum fails, since its file was already written.
  EXPECT_EQ((std::vector<std::string>{"old/a.txt", "new", "new/b", "new/b/c.txt", "new/bad.bin"}),
            za.Written());
}
