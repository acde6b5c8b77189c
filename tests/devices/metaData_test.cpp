// The medium's metadata file, written and checked in a folder standing in for a medium.
#include "metaData.h"
#include "CalcCRC.h"
#include "FileHelpers.h"
#include "FullVolume.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Writes into `path` until the medium takes no more.
void fillUp(const fs::path& path) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  const std::string block(4096, 'f');
  // The flush is part of the condition because fwrite may succeed by filling the stdio buffer
  // alone. The lack of space shows when the block is really written.
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
}

// Works on the string's size and not on a terminator, so texts with zero bytes inside are summed
// whole.
std::string crcOf(const std::string& text) {
  return CalcCRC::crcToString(CalcCRC::CalcCRC32Q(text.data(), text.size()));
}

// A document written by hand: "z" filled the way every reader must compute it.
std::string sealed(const std::string& withDummy) {
  // The CRC covers the document with DEADBEEF in place, and only then takes its place. The text
  // must contain the marker, since replace throws when find returns npos.
  const std::string marker = "\"z\":\"DEADBEEF\"";
  std::string doc = withDummy;
  doc.replace(doc.find(marker), marker.size(), "\"z\":\"" + crcOf(withDummy) + "\"");
  return doc;
}

// Builds a complete record of version 7, valid from 2020-01-30 to 2020-02-27. The date tests below
// rely on these values, and "uv" is derived from the id, so "u1" gives "u1_7".
metaData::ServiceMetaData service(const std::string& u, std::vector<metaData::FileData> files) {
  metaData::ServiceMetaData svc;
  svc.c = "12345";
  svc.a = "Avionics";
  svc.s = "Type";
  svc.u = u;
  svc.v = "7";
  svc.uv = u + "_7";
  svc.vsd = "2020-01-30 00:00:00";
  svc.ved = "2020-02-27 00:00:00";
  svc.filter_applied = "no";
  svc.files = std::move(files);
  return svc;
}

// Fills path, size, whole-file CRC and head CRC, and leaves fullPath empty as it is after reading
// a document. The parameter fs hides the namespace alias of that name inside the body.
metaData::FileData file(const std::string& fp, uint64_t fs, const std::string& fh, const std::string& sh) {
  metaData::FileData f;
  f.fp = fp;
  f.fs = fs;
  f.fh = fh;
  f.sh = sh;
  return f;
}

// "123456789" is the customary check input for CRCs, and 3010bf7f is the result that identifies
// this variant. The text form is eight lower-case hex digits.
TEST(MetaDataTest, TheCrcIsTheAixmVariant) { EXPECT_EQ("3010bf7f", crcOf("123456789")); }

TEST(MetaDataTest, TheDocumentIsTheCompactFormWithItsOwnCrc) {
  EXPECT_EQ(sealed(R"({"ss":null,"ver":"1.1","z":"DEADBEEF"})"), metaData::metaDataListTojson({}));

  // The size is the largest 64-bit unsigned value, which must be written digit for digit and not
  // as a negative or rounded number.
  metaData::ServiceMetaData svc =
      service("u1", {file("/a/b.bin", 18446744073709551615ull, "0000abcd", "ff")});
  svc.cd = std::string("q\"b\\s/t\tn\nr\rb\bf\f\x01\x1f") + "\xc3\xa9";
  // Members stand in alphabetical order and empty ones are written as "", not left out. Since the
  // CRC is taken over this exact text, a change to either would change it.
  const std::string expected = sealed(
      R"({"ss":[{"a":"Avionics","c":"12345","cd":"q\"b\\s/t\tn\nr\rb\bf\f\u0001\u001F)"
      "\xc3\xa9"
      R"(","date_label_override":"","dv":"","f":[{"fh":"0000abcd","fp":"/a/b.bin","fs":18446744073709551615,)"
      R"("sh":"ff"}],"filter_applied":"no","ndv":"","nvad":"","nvsd":"","oatn":"","pi":"","qssn":"","s":"Type",)"
      R"("sc":"","u":"u1","uv":"u1_7","v":"7","ved":"2020-02-27 00:00:00","vsd":"2020-01-30 00:00:00"}],)"
      R"("ver":"1.1","z":"DEADBEEF"})");
  EXPECT_EQ(expected, metaData::metaDataListTojson({svc}));

  // A service without files is written with "f":null. The document still passes the CRC check, but
  // reading it back gives no records.
  svc.files.clear();
  const std::string noFiles = metaData::metaDataListTojson({svc});
  EXPECT_NE(std::string::npos, noFiles.find(R"("f":null,)"));
  EXPECT_TRUE(metaData::ismetaDataFileValid(noFiles));
  EXPECT_TRUE(metaData::jsonToMetaDataList(noFiles).empty());
}

TEST(MetaDataTest, TheCheckRecomputesTheCrcOverTheCompactForm) {
  const std::string good = metaData::metaDataListTojson({service("u1", {file("/x", 3, "", "1")})});
  ASSERT_TRUE(metaData::ismetaDataFileValid(good));
  ASSERT_TRUE(metaData::ismetaDataFileValid(metaData::metaDataListTojson({})));

  std::string tampered = good;
  tampered[tampered.find("Avionics")] = 'B';
  std::string upper = good;
  // The 5 skips the opening characters of the member, up to the first of the eight CRC digits.
  const std::string::size_type z = upper.find("\"z\":\"") + 5;
  for (std::string::size_type i = z; i < z + 8; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_NE(good, upper) << "the CRC needs a letter for this case";
  std::string extra = good;
  // An unknown member counts as well: the check sums the whole document, not just the members it
  // knows.
  extra.insert(extra.find("\"a\":"), "\"zz\":\"1\",");

  EXPECT_FALSE(metaData::ismetaDataFileValid(tampered));
  EXPECT_FALSE(metaData::ismetaDataFileValid(upper));
  EXPECT_FALSE(metaData::ismetaDataFileValid(extra));
  EXPECT_FALSE(metaData::ismetaDataFileValid("{\"ss\":"));
  EXPECT_FALSE(metaData::ismetaDataFileValid(""));
  // Text that is no JSON gives false, but valid JSON that is no object raises, so callers have to
  // be ready for both.
  EXPECT_THROW(metaData::ismetaDataFileValid("[1]"), std::exception);

  // Another writer's layout passes: white space and member order do not count.
  Json::Value root;
  Json::Reader().parse(good, root);
  std::string pretty = root.toStyledString();
  const std::string::size_type ver = pretty.find("\"ver\"");
  // Moves the "ver" line to the front of the indented text. The line ends in a comma because "z"
  // follows it, so it can stand first without further change.
  pretty = "{\n   " + pretty.substr(ver, pretty.find('\n', ver) - ver) + "\n" + pretty.substr(1, ver - 1) +
           pretty.substr(pretty.find('\n', ver) + 1);
  EXPECT_TRUE(metaData::ismetaDataFileValid(pretty)) << pretty;
}

TEST(MetaDataTest, ReadingGivesTheRecordsBack) {
  metaData::ServiceMetaData a = service("u1", {file("/a", 1, "00000001", "00000001"), file("/b", 0, "", "")});
  a.oatn = "N123";
  a.date_label_override = "x";
  const metaData::ServiceMetaData b = service("u2", {file("/c", 5, "", "2")});
  const metaData::MetaDataList list = metaData::jsonToMetaDataList(metaData::metaDataListTojson({a, b}));
  ASSERT_EQ(2u, list.size());
  // Comparing the rewritten document covers every stored member at once.
  EXPECT_EQ(metaData::metaDataListTojson({a, b}), metaData::metaDataListTojson(list));
  EXPECT_EQ("N123", list[0].oatn);
  EXPECT_EQ("/b", list[0].files[1].fp);
  // The full path is not part of the document, so it is empty after reading.
  EXPECT_TRUE(list[0].files[0].fullPath.empty());
  // The files have sizes 1 and 0, so the total is 1.
  EXPECT_EQ(1u, metaData::getTotalFileSize(list[0]));
  EXPECT_EQ("Avionics - Type (u2_7)", list[1].toString());

  // Scalars of other types read as their text; sizes accept null, reals and booleans.
  const metaData::MetaDataList other = metaData::jsonToMetaDataList(
      R"({"ss":[{"a":12,"s":true,"u":null,"f":[{"fp":"/p","fs":null},{"fs":4.0},{"fs":true}]}]})");
  ASSERT_EQ(1u, other.size());
  EXPECT_EQ("12", other[0].a);
  EXPECT_EQ("true", other[0].s);
  EXPECT_EQ("", other[0].u);
  ASSERT_EQ(3u, other[0].files.size());
  EXPECT_EQ(0u, other[0].files[0].fs);
  EXPECT_EQ(4u, other[0].files[1].fs);
  EXPECT_EQ(1u, other[0].files[2].fs);

  // One entry without files empties the whole list.
  EXPECT_TRUE(metaData::jsonToMetaDataList(R"({"ss":[{"a":"1","f":[{"fs":1}]},{"a":"2","f":[]}]})").empty());
  EXPECT_TRUE(metaData::jsonToMetaDataList(R"({"ss":[{"a":"1"}]})").empty());
  EXPECT_TRUE(metaData::jsonToMetaDataList("not json").empty());
  EXPECT_TRUE(metaData::jsonToMetaDataList(R"({"ver":"1.1"})").empty());
}

TEST(MetaDataTest, ADocumentOfTheWrongShapeRaises) {
  // The line between lenient and strict runs through "fs": null was read as 0 above, but a missing
  // size, a text, a negative number or one beyond 64 bits raises.
  const char* const cases[] = {
      "[]",
      R"({"ss":{}})",
      R"({"ss":[1]})",
      R"({"ss":[{"a":[],"f":[{"fs":1}]}]})",
      R"({"ss":[{"f":{}}]})",
      R"({"ss":[{"f":[2]}]})",
      R"({"ss":[{"f":[{"fp":"/a"}]}]})",
      R"({"ss":[{"f":[{"fs":"1"}]}]})",
      R"({"ss":[{"f":[{"fs":-1}]}]})",
      R"({"ss":[{"f":[{"fs":1e30}]}]})",
      R"({"ss":[{"f":[{"fs":1,"fh":{}}]}]})",
  };
  for (const char* doc : cases) EXPECT_THROW(metaData::jsonToMetaDataList(doc), std::exception) << doc;
}

TEST(MetaDataTest, TheAppendingJoinNeverReplacesTheFolder) {
  // The join of std::filesystem would let "/charts/a.bin" replace the folder. Here it is appended
  // with exactly one slash between, and an empty path adds no slash at the end.
  const struct {
    const char *folder, *path, *joined;
  } cases[] = {{"/Volumes/CARD", "/charts/a.bin", "/Volumes/CARD/charts/a.bin"},
               {"/Volumes/CARD", "charts/a.bin", "/Volumes/CARD/charts/a.bin"},
               {"/Volumes/CARD/", "charts", "/Volumes/CARD/charts"},
               {"/Volumes/CARD", "", "/Volumes/CARD"},
               {"", "a", "a"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.joined, metaData::appendPath(c.folder, c.path)) << c.folder << c.path;
}

// A medium with three services' files recorded in its metadata file.
class MediumTest : public ::testing::Test {
 protected:
  // Writes the file and returns its record as read back from the medium. It uses EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  metaData::FileData written(const std::string& rel, const std::string& content) {
    writeFile(medium.path() / rel, content);
    metaData::FileData f((medium.path() / rel).string(), content.size(), "");
    EXPECT_TRUE(metaData::recordFileFromMedium(f, medium.str()));
    return f;
  }
  std::string root() const { return medium.str(); }

  TempDir medium;
};

TEST_F(MediumTest, RecordedFilesCarryTheirSizesAndCrcs) {
  // Longer than the 8192 bytes that the head CRC covers, so that the two CRCs are taken over
  // different data.
  const std::string big(20000, 'x');
  const metaData::FileData small = written("d/small.bin", "123456789");
  const metaData::FileData large = written("large.bin", big);
  EXPECT_EQ("/d/small.bin", small.fp);
  EXPECT_EQ(9u, small.fs);
  EXPECT_EQ("3010bf7f", small.fh);
  // Nine bytes fit into the head, so both CRCs cover the same data and agree.
  EXPECT_EQ(small.fh, small.sh);
  EXPECT_EQ(crcOf(big), large.fh);
  EXPECT_EQ(crcOf(big.substr(0, 8192)), large.sh);

  metaData::FileData missing((medium.path() / "nope").string(), 1, "");
  EXPECT_FALSE(metaData::recordFileFromMedium(missing, root()));
}

TEST_F(MediumTest, AFileAboveTheLimitIsRecordedWithoutItsWholeCrc) {
  // The limit itself still gets a whole CRC; one byte more does not.
  for (const uint64_t size : {metaData::kMaxFullCrcSize, metaData::kMaxFullCrcSize + 1}) {
    const fs::path p = medium.path() / ("sparse" + std::to_string(size));
    writeFile(p, "head");
    // Extends the file with zeros without writing them, which keeps a file of this size quick to
    // make.
    fs::resize_file(p, size);
    metaData::FileData f(p.string(), size, "");
    ASSERT_TRUE(metaData::recordFileFromMedium(f, root()));
    EXPECT_EQ(size, f.fs);
    // The head is the 4 letters followed by 8188 zero bytes, 8192 in all.
    EXPECT_EQ(crcOf("head" + std::string(8188, '\0')), f.sh);
    EXPECT_EQ(size > metaData::kMaxFullCrcSize, f.fh.empty()) << size;
    // With no whole CRC on record, the size and the head CRC are enough for the file to pass.
    EXPECT_TRUE(metaData::isfileOK(f, root()));
  }
}

TEST_F(MediumTest, EachWayAFileCanDifferFromItsRecordFails) {
  const metaData::FileData f = written("f.bin", std::string(9000, 'a'));
  fs::create_directory(medium.path() / "dir");
  // Recorded first and overwritten afterwards, so the record describes the old content. Only the
  // last of 9000 bytes changes, which leaves the size and the first 8192 bytes as recorded.
  metaData::FileData changedTail = written("tail.bin", std::string(9000, 'a'));
  writeFile(medium.path() / "tail.bin", std::string(8999, 'a') + "b");
  metaData::FileData changedHead = written("head.bin", std::string(9000, 'a'));
  writeFile(medium.path() / "head.bin", "b" + std::string(8999, 'a'));

  // Takes the record by value, so each case alters its own copy and f stays as recorded.
  auto with = [&](metaData::FileData d, auto change) {
    change(d);
    return d;
  };
  // An empty CRC is not compared. Without "fh" a change past the head goes unnoticed, and without
  // both CRCs only the size counts, which is why two changed files are expected to pass.
  const struct {
    const char* what;
    metaData::FileData file;
    bool ok;
  } cases[] = {
      {"as recorded", f, true},
      {"missing", with(f, [](metaData::FileData& d) { d.fp = "/gone"; }), false},
      {"a folder", with(f, [](metaData::FileData& d) { d.fp = "/dir"; }), false},
      {"other size", with(f, [](metaData::FileData& d) { d.fs = 8999; }), false},
      {"changed past the head", changedTail, false},
      {"changed past the head, no whole crc", with(changedTail, [](metaData::FileData& d) { d.fh = ""; }),
       true},
      {"changed head, no whole crc", with(changedHead, [](metaData::FileData& d) { d.fh = ""; }), false},
      {"changed head, size only", with(changedHead, [](metaData::FileData& d) { d.fh = d.sh = ""; }), true},
      {"upper-case crc", with(f, [](metaData::FileData& d) { d.fh = "X" + d.fh.substr(1); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, metaData::isfileOK(c.file, root())) << c.what;
}

TEST_F(MediumTest, TheFileIsWrittenAndReCheckedAgainstTheMedium) {
  const metaData::MetaDataList list = {service("u1", {written("a/1.bin", "one"), written("a/2.bin", "two")}),
                                       service("u2", {written("b/1.bin", "three")}),
                                       service("u3", {written("c/1.bin", "four")})};
  const std::string doc = metaData::metaDataListTojson(list);
  ASSERT_TRUE(metaData::writemetaDataFile(doc, root()));
  EXPECT_EQ(doc, readFile(medium.path() / ".kel"));
  EXPECT_TRUE(metaData::ismetaDataFileValid(readFile(medium.path() / ".kel")));
  // When every file matches, the document comes back unchanged, character for character.
  EXPECT_EQ(doc, metaData::isquickvalidateOK(doc, root()));

  // A second write replaces the file, never appends.
  ASSERT_TRUE(metaData::writemetaDataFile("{}", root()));
  EXPECT_EQ("{}", readFile(medium.path() / ".kel"));

  // The same length as before, so the CRC has to notice. The whole service u1 is dropped although
  // its other file is intact, and the rest keep their order.
  writeFile(medium.path() / "a/2.bin", "TWO");
  EXPECT_EQ(metaData::metaDataListTojson({list[1], list[2]}), metaData::isquickvalidateOK(doc, root()));
  fs::remove(medium.path() / "c/1.bin");
  EXPECT_EQ(metaData::metaDataListTojson({list[1]}), metaData::isquickvalidateOK(doc, root()));

  // An empty document or an empty root gives an empty result.
  EXPECT_EQ("", metaData::isquickvalidateOK("", root()));
  EXPECT_EQ("", metaData::isquickvalidateOK(doc, ""));
  EXPECT_FALSE(metaData::writemetaDataFile(doc, (medium.path() / "no/such/folder").string()));
}

// A medium that fills up (or is pulled) while the file is written must keep
// the old file whole: it holds the entries of every other service.
TEST(MetaDataWrite, AWriteThatDoesNotFitLeavesTheOldFileWhole) {
  TempDir dir;
  FullVolume volume(dir.path() / "medium", 64 * 1024);
  REQUIRE_FULL_VOLUME(volume);
  const std::string root = (dir.path() / "medium").string();
  const std::string old = metaData::metaDataListTojson({service("u1", {}), service("u2", {})});
  ASSERT_TRUE(metaData::writemetaDataFile(old, root));
  fillUp(dir.path() / "medium" / "filler");

  // The service name of 20000 characters makes this document far larger than the old one, so it
  // cannot fit on the full volume.
  const std::string bigger = metaData::metaDataListTojson(
      {service("u1", {}), service("u2", {}), service(std::string(20000, 'u'), {})});
  int err = 0;
  EXPECT_FALSE(metaData::writemetaDataFile(bigger, root, &err));
  EXPECT_EQ(ENOSPC, err);
  EXPECT_EQ(old, readFile(dir.path() / "medium" / ".kel"));
  // The failed attempt must leave no temporary file behind, which would keep taking up space on a
  // medium that has none.
  EXPECT_FALSE(fs::exists(dir.path() / "medium" / ".kel.tmp"));

  // Room again: the new file replaces the old one whole.
  fs::remove(dir.path() / "medium" / "filler");
  EXPECT_TRUE(metaData::writemetaDataFile(bigger, root));
  EXPECT_EQ(bigger, readFile(dir.path() / "medium" / ".kel"));
}

// A crafted record must not make the service read files off the medium.
TEST(MetaDataCheck, OnlyPathsBelowTheRootAreExamined) {
  TempDir dir;
  const fs::path root = dir.path() / "medium";
  // Same content as the file on the medium, so size and CRCs of the record would match it. A
  // refusal can therefore only come from the path.
  writeFile(dir.path() / "secret.bin", "secret");
  writeFile(root / "a" / "ok.bin", "secret");
  metaData::FileData f((root / "a" / "ok.bin").string(), 6, "");
  ASSERT_TRUE(metaData::recordFileFromMedium(f, root.string()));
  // "/a/../a/ok.bin" leads back to the recorded file and is refused all the same, so a path is
  // judged by its ".." parts and not by where it ends up.
  const struct {
    const char* fp;
    bool ok;
  } cases[] = {{"/a/ok.bin", true},
               {"a/ok.bin", true},
               {"/../secret.bin", false},
               {"../secret.bin", false},
               {"/a/../../secret.bin", false},
               {"/a/../a/ok.bin", false},
               {"/a/..", false}};
  for (const auto& c : cases) {
    metaData::FileData crafted = f;
    crafted.fp = c.fp;
    EXPECT_EQ(c.ok, metaData::isfileOK(crafted, root.string())) << c.fp;
  }
}

// A record whose file is a link, or lies behind a linked folder, must not pass for a file on
// the medium: the check would read what lies off it.
TEST(MetaDataCheck, LinksOffTheMediumAreNoRecordedFiles) {
  TempDir dir;
  const fs::path root = dir.path() / "medium";
  // Again the same content on both sides, so that following a link off the medium would make the
  // check pass and the test fail.
  writeFile(dir.path() / "away" / "ok.bin", "secret");
  writeFile(root / "a" / "ok.bin", "secret");
  metaData::FileData f((root / "a" / "ok.bin").string(), 6, "");
  ASSERT_TRUE(metaData::recordFileFromMedium(f, root.string()));
  fs::create_symlink(dir.path() / "away" / "ok.bin", root / "a" / "file.lnk");
  fs::create_directory_symlink(dir.path() / "away", root / "folder.lnk");
  fs::create_directory_symlink(root / "a", root / "inside.lnk");
  const struct {
    const char* fp;
    bool ok;
  } cases[] = {{"/a/ok.bin", true},
               {"/a/file.lnk", false},
               {"/folder.lnk/ok.bin", false},
               // A folder link that stays on the medium reads the medium's own file.
               {"/inside.lnk/ok.bin", true}};
  for (const auto& c : cases) {
    metaData::FileData crafted = f;
    crafted.fp = c.fp;
    EXPECT_EQ(c.ok, metaData::isfileOK(crafted, root.string())) << c.fp;
  }
}

TEST(MetaDataDatesTest, DatesAreReadAsUtcSeconds) {
  // Noon adds 43200 seconds to 1580342400, and the fraction .5 is dropped. Months may be numbers
  // or names, short or full, in either case.
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {{"2020-01-30 00:00:00", 1580342400},
               {"2020-01-30 12:00:00", 1580385600},
               {"2020-01-30", 1580342400},
               {"2020/Jan/30 12:00:00.5", 1580385600},
               {"2020.JANUARY.30", 1580342400},
               {"2020,01,30", 1580342400},
               {"1969-12-31 23:59:59", -1},
               {"", 0},
               {"2020-13-01", 0},
               {"2021-02-29", 0},
               {"1399-01-01", 0},
               {"soon", 0}};
  // Text that is no date gives 0, which is also the value of 1970-01-01, while -1 is an ordinary
  // result for the second before it.
  for (const auto& c : cases) EXPECT_EQ(c.seconds, metaData::parseDateTime(c.text)) << c.text;
}

TEST(MetaDataDatesTest, AServiceIsCurrentWhileItsVersionIsAndItsEndIsAhead) {
  metaData::ServiceMetaData svc = service("u1", {});
  svc.vsd = "2020-01-30 00:00:00";  // 1580342400
  svc.ved = "2020-02-27 00:00:00";  // 1582761600
  const int64_t start = 1580342400, end = 1582761600;
  // The start belongs to the period and the end does not: at start the service is up to date, at
  // end it is out of date. A future cycle needs both the flag and a time before the start, and
  // another version than "7" is out of date at any time.
  const struct {
    const char* version;
    bool future;
    int64_t now;
    bool current;
    metaData::metaStatus status;
    const char* text;
  } cases[] = {{"7", false, start - 1, true, metaData::UP_TO_DATE, "Up To Date"},
               {"7", true, start - 1, true, metaData::FUTURE_CYCLE, "Future Cycle"},
               {"7", true, start, true, metaData::UP_TO_DATE, "Up To Date"},
               {"7", false, end - 1, true, metaData::UP_TO_DATE, "Up To Date"},
               {"7", false, end, false, metaData::OUT_OF_DATE, "Out Of Date"},
               {"7", true, end, false, metaData::OUT_OF_DATE, "Out Of Date"},
               {"8", true, start - 1, false, metaData::OUT_OF_DATE, "Out Of Date"},
               {"8", false, start, false, metaData::OUT_OF_DATE, "Out Of Date"}};
  for (const auto& c : cases) {
    metaData::metaStatus status = metaData::UP_TO_DATE;
    // Begins with a text no case expects, so a call that left the output untouched would be
    // caught.
    std::string text = "stale";
    EXPECT_EQ(c.current, metaData::isServiceCurrentAt(svc, c.version, c.future, status, text, c.now))
        << c.now;
    EXPECT_EQ(c.status, status) << c.version << c.future << c.now;
    EXPECT_EQ(c.text, text);
  }
  // This end date cannot be read and so counts as 0, long past by the real clock that
  // isServiceCurrent goes by.
  svc.ved = "never";
  metaData::metaStatus status;
  std::string text;
  EXPECT_FALSE(metaData::isServiceCurrent(svc, "7", false, status, text));
  svc.ved = "9999-12-31";
  EXPECT_TRUE(metaData::isServiceCurrent(svc, "7", false, status, text));
}

}  // namespace
