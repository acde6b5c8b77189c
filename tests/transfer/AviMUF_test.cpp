// The update file: its bytes checked by a parser of the tests' own and zlib,
// the table read back, and the refusals of damaged files and failed writes.
#include "AviMUF.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "ChartGen.h"
#include "ChartGenAvi.h"
#include "FileHelpers.h"
#include "FullVolume.h"
#include "TempDir.h"

namespace fs = boost::filesystem;
using chartgen::AviEntry;
using chartgen::AviMember;
using chartgen::AviParsed;

namespace {

// The explicit length 4 keeps the zero byte, which would otherwise end the literal. The base is 4
// + 3000 + 8 = 3012 bytes long, so the first member is expected at offset 3012.
const std::string kBase = std::string("MZ\x90\x00", 4) + std::string(3000, '\x7f') + "base end";

// Writes each source and adds the entries in the order given.
struct Sources {
  // The sources have to stay on disk until WriteToFile has run, because it is the write that opens
  // and packs them, not AddFileToEntry.
  testsupport::TempDir dir;
  fs::path put(const std::string& name, const std::string& bytes) {
    testsupport::writeFile(dir / name, bytes);
    return dir / name;
  }
};

// Checks the written bytes against what was packed: the base unchanged, the
// members one after the other from its end, each inflating to its source, and
// the table straight after the last member.
void expectMembersInPlace(const std::string& bytes, const AviParsed& parsed,
                          const std::vector<std::vector<std::string>>& sources) {
  ASSERT_EQ(bytes.compare(0, kBase.size(), kBase), 0);
  size_t at = kBase.size();
  // `sources` is in table order, the reverse of the adding, with an empty list for an entry
  // without members. The counts must agree before the loops index both sides.
  ASSERT_EQ(parsed.entries.size(), sources.size());
  for (size_t i = 0; i < parsed.entries.size(); ++i) {
    const std::vector<AviMember>& members = parsed.entries[i].members;
    ASSERT_EQ(members.size(), sources[i].size()) << "entry " << i;
    for (size_t k = 0; k < members.size(); ++k) {
      const AviMember& m = members[k];
      EXPECT_EQ(m.offset, at) << m.name;
      // The cast makes the sum in size_t, so a large offset and length cannot wrap round in 32
      // bits and pass as lying within the file.
      ASSERT_LE(size_t(m.offset) + m.compressed, bytes.size());
      const std::string stream = bytes.substr(m.offset, m.compressed);
      // zlib's wrapper at the default level.
      ASSERT_GE(stream.size(), 2u);
      EXPECT_EQ(static_cast<uint8_t>(stream[0]), 0x78);
      EXPECT_EQ(static_cast<uint8_t>(stream[1]), 0x9c);
      std::string inflated;
      EXPECT_TRUE(chartgen::Inflate(stream, inflated)) << m.name;
      EXPECT_EQ(inflated, sources[i][k]) << m.name;
      EXPECT_EQ(m.uncompressed, sources[i][k].size()) << m.name;
      // The next member has to start at this very byte. An empty source moves it too, since its
      // zlib stream still has a header and a checksum.
      at = m.offset + m.compressed;
    }
  }
  EXPECT_EQ(parsed.tableStart, at);
}

TEST(AviMUFWrite, TableAndMembersInTheReverseOfTheirAddingWithTheTrailer) {
  Sources s;
  testsupport::TempDir out;
  // Over one 16 KiB chunk, text-like, and one random; an empty one packs as an empty stream.
  std::string big;
  // The numbers jump from line to line (0, 919, 838 and so on), so the text shrinks well without
  // being one line repeated.
  for (int i = 0; big.size() < 70000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of a table\n";
  const std::string noise = testsupport::randomBytes(20000, 5);
  AviMUF muf;
  muf.AddScriptEntry(1, "Copying A", "D:\\A\\", "", "");
  // A file goes to the entry added last, so AddFileToEntry has to follow the AddScriptEntry it
  // belongs to and come before the next one.
  ASSERT_EQ(muf.AddFileToEntry(s.put("a1", big).string(), "\\A\\a1", 1, 0, 0, 0), 0);
  ASSERT_EQ(muf.AddFileToEntry(s.put("a2", "").string(), "\\A\\a2", 0, 0, 0, 0), 0);
  muf.AddScriptEntry(4, "Version", "", "ifr\tpart\t", "path\\vfrCHARTS.BIN\t");
  muf.AddScriptEntry(1, "Copying C", "D:\\C\\", "", "");
  ASSERT_EQ(muf.AddFileToEntry(s.put("c1", noise).string(), "\\C\\c1", 7, 0, 0, 0), 0);
  muf.AddScriptEntry(1, "Empty", "D:\\E\\", "", "");
  muf.AddScriptEntry(4, "Only fourth", "", "", "fourth\t");
  muf.AddScriptEntry(2, "Delete", "D:\\Old\\", "", "");
  // Type 9 is given both texts to show that they are not stored; the expected table below has no
  // texts for this entry.
  muf.AddScriptEntry(9, "Other", "T", "dropped", "dropped");
  muf.AddScriptEntry(0, "Title", "", "", "");
  EXPECT_EQ(muf.GetEntryCount(), 8);
  // The empty a2 adds nothing to the total, yet it is still packed as a member of its own.
  EXPECT_EQ(muf.GetTotalFilesSize(), static_cast<int32_t>(big.size() + noise.size()));
  testsupport::writeFile(out / "base.dat", kBase);
  ASSERT_EQ(muf.WriteToFile(out / "u.exe", out / "base.dat", nullptr, nullptr), 0);

  const std::string bytes = testsupport::readFile(out / "u.exe");
  AviParsed parsed;
  std::string why;
  ASSERT_TRUE(chartgen::ParseAviUpdate(bytes, parsed, why)) << why;
  EXPECT_EQ(parsed.count, 8u);
  EXPECT_EQ(parsed.version, "1.00");
  // `texts` and `vfr` run in parallel, one word for each stored text. The word is expected to be 1
  // for the text holding "vfr" and 0 for the others, whether a text was given as third or as
  // fourth.
  struct Want {
    int type;
    std::string description, target;
    std::vector<std::string> texts;
    std::vector<uint32_t> vfr;
  };
  const std::vector<Want> want = {{0, "Title", "", {}, {}},
                                  {9, "Other", "T", {}, {}},
                                  {2, "Delete", "D:\\Old\\", {}, {}},
                                  {4, "Only fourth", "", {"fourth\t"}, {0}},
                                  {1, "Empty", "D:\\E\\", {}, {}},
                                  {1, "Copying C", "D:\\C\\", {}, {}},
                                  {4, "Version", "", {"ifr\tpart\t", "path\\vfrCHARTS.BIN\t"}, {0, 1}},
                                  {1, "Copying A", "D:\\A\\", {}, {}}};
  ASSERT_EQ(parsed.entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].description);
    EXPECT_EQ(parsed.entries[i].type, want[i].type);
    EXPECT_EQ(parsed.entries[i].description, want[i].description);
    EXPECT_EQ(parsed.entries[i].target, want[i].target);
    EXPECT_EQ(parsed.entries[i].texts, want[i].texts);
    EXPECT_EQ(parsed.entries[i].vfrWords, want[i].vfr);
    EXPECT_TRUE(parsed.entries[i].extra.empty());
  }
  // The table starts right after the members: only the type 1 entries carry any.
  expectMembersInPlace(bytes, parsed, {{}, {}, {}, {}, {}, {noise}, {}, {"", big}});
  // With eight entries reversed, the one added at position p stands at 7 - p: "Copying C" was
  // added at 2 and is found at 5, "Copying A" at 0 and is found at 7. Members turn round in the
  // same way within their entry, so a2 comes before a1.
  EXPECT_EQ(parsed.entries[5].members[0].flag, 7);
  EXPECT_EQ(parsed.entries[7].members[0].name, "\\A\\a2");
  EXPECT_EQ(parsed.entries[7].members[1].name, "\\A\\a1");
  EXPECT_EQ(parsed.entries[7].members[1].flag, 1);

  // The reader gives the same list back, in the same order.
  AviMUF back;
  // Open gets the finished file alone, so what it returns must come from the table and not from
  // anything the writer still holds.
  ASSERT_EQ(back.Open(out / "u.exe"), 0);
  ASSERT_EQ(back.GetEntries().size(), 8u);
  EXPECT_EQ(back.GetEntryCount(), 8);
  EXPECT_EQ(back.GetVersion(), "1.00");
  const auto& e = back.GetEntries();
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e[i].type, want[i].type);
    EXPECT_EQ(e[i].description, want[i].description);
    EXPECT_EQ(e[i].target, want[i].target);
  }
  EXPECT_EQ(e[6].third, "ifr\tpart\t");
  EXPECT_EQ(e[6].fourth, "path\\vfrCHARTS.BIN\t");
  EXPECT_EQ(e[3].third, "fourth\t");  // a lone fourth text returns as the third
  EXPECT_EQ(e[3].fourth, "");
  EXPECT_EQ(e[1].third, "");  // other types carry the common fields only
  ASSERT_EQ(e[7].files.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(e[7].files[k].name, parsed.entries[7].members[k].name);
    // The table has no path of the original file on disk, so after reading, the source equals the
    // stored member name.
    EXPECT_EQ(e[7].files[k].source, parsed.entries[7].members[k].name);
    EXPECT_EQ(e[7].files[k].offset, parsed.entries[7].members[k].offset);
    EXPECT_EQ(e[7].files[k].compressed, parsed.entries[7].members[k].compressed);
    EXPECT_EQ(e[7].files[k].uncompressed, parsed.entries[7].members[k].uncompressed);
    EXPECT_EQ(e[7].files[k].flag, parsed.entries[7].members[k].flag);
  }
  EXPECT_TRUE(e[4].files.empty());
}

TEST(AviMUFRead, ReadsFilesOfTheFormatItDidNotWrite) {
  testsupport::TempDir dir;
  // The smallest update: a zero count, the version and the marker.
  std::vector<AviEntry> none;
  testsupport::writeFile(dir / "empty.exe", chartgen::AviUpdateBytes("", none));
  AviMUF muf;
  // This entry is here to be lost: Open has to replace the list already held, not add to it.
  muf.AddScriptEntry(2, "left", "over", "", "");
  ASSERT_EQ(muf.Open(dir / "empty.exe"), 0);
  EXPECT_TRUE(muf.GetEntries().empty());
  EXPECT_EQ(muf.GetEntryCount(), 0);
  // 4 bytes of count, 4 of version and 13 of marker make 21, the least size that Open accepts.
  EXPECT_EQ(fs::file_size(dir / "empty.exe"), 21u);

  // An extra block is skipped, texts of 511 bytes fit, any version is taken, further texts are dropped.
  std::vector<AviEntry> entries(2);
  entries[0].type = 4;
  // 511 is the longest length accepted; the damage cases below expect 512 to be refused.
  entries[0].description = std::string(511, 'd');
  entries[0].texts = {"one", "two", "three"};
  entries[0].extra = "extra block";
  entries[1].type = 1;
  entries[1].target = "T";
  entries[1].members.resize(1);
  entries[1].members[0].name = "\\X\\x";
  entries[1].members[0].data = "payload";
  entries[1].members[0].flag = -1;
  std::string bytes = chartgen::AviUpdateBytes("base", entries);
  // The version is the first 4 of the last 17 bytes. Replacing it by a text of the same length
  // leaves the table and the marker where they are.
  bytes.replace(bytes.size() - 17, 4, "2.50");
  testsupport::writeFile(dir / "u.exe", bytes);
  ASSERT_EQ(muf.Open(dir / "u.exe"), 0);
  EXPECT_EQ(muf.GetVersion(), "2.50");
  ASSERT_EQ(muf.GetEntries().size(), 2u);
  EXPECT_EQ(muf.GetEntries()[0].description, std::string(511, 'd'));
  EXPECT_EQ(muf.GetEntries()[0].third, "one");
  EXPECT_EQ(muf.GetEntries()[0].fourth, "two");
  // at() makes a missing member throw and fail the test, where plain indexing of an empty list
  // would be undefined. The flag of -1 shows that the word is read as signed, and the offset of 4
  // is the length of "base".
  const AviFileEntry& f = muf.GetEntries()[1].files.at(0);
  EXPECT_EQ(f.flag, -1);
  EXPECT_EQ(f.offset, 4u);
  EXPECT_EQ(f.compressed, entries[1].members[0].compressed);
  EXPECT_EQ(f.uncompressed, 7u);
}

// Offsets counted back from the end of a file of one type 1 entry with one
// member named "\N" (description "D", target "T"), and of a type 4 entry.
struct Damage {
  const char* what;
  bool versionEntry;
  // Counted from the end because the table is found from there; the sizes of the base and of the
  // compressed member then have no effect on these positions.
  size_t fromEnd;  // the little-endian word there is replaced
  uint32_t value;
  int code;
};

TEST(AviMUFRead, DamagedTablesGiveTheirCodeNeverAReadOutsideTheFile) {
  testsupport::TempDir dir;
  // Trailer 17, count 4; then the last entry backwards: extra 4, type 1,
  // description length 4 and "D", target length 4 and "T".
  const size_t extra = 21 + 4, descLen = extra + 1 + 4, targetLen = descLen + 1 + 4,
               inner = targetLen + 1 + 4;
  // Type 1: file count, then name length 4 and "\N", flag, compressed, uncompressed, offset.
  const size_t nameLen = inner + 4, flag = nameLen + 2 + 4, compressed = flag + 4;
  // Type 4: text count, then the VFR word and the text length.
  const size_t textLen = inner + 4 + 4;
  // The positions come out as extra 25, descLen 30, targetLen 35, inner 40, nameLen 44, compressed
  // 54 and textLen 48. A text stands before its length word, so reading runs backwards, and too
  // long an extra block is noticed at the type, the next field read. The large values also try
  // 32-bit wrapping: a member at offset 100 with 0xFFFFFFF0 bytes would seem to end at 84, and
  // 0x40000000 files of 4 bytes each would seem to need none.
  const Damage cases[] = {
      {"entry count past the file", false, 21, 0xFFFFFFFF, AviMUF::kBadEntryCount},
      {"extra block past the file", false, extra, 0x7FFFFFFF, AviMUF::kBadType},
      {"description longer than its buffer", false, descLen, 512, AviMUF::kBadDescriptionLength},
      {"description past the file", false, descLen, 0xFFFFFFF0, AviMUF::kBadDescriptionLength},
      {"target past the file", false, targetLen, 0x10000, AviMUF::kBadTargetLength},
      {"file count past the file", false, inner, 0x40000000, AviMUF::kBadFileCount},
      {"member name past the file", false, nameLen, 400, AviMUF::kBadNameLength},
      {"member ending in the table", false, compressed, 0xFFFFFFF0, AviMUF::kBadOffset},
      {"text count past the file", true, inner, 0x01000000, AviMUF::kBadTextCount},
      {"text longer than its buffer", true, textLen, 600, AviMUF::kBadTextLength},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AviEntry> entries(1);
    entries[0].description = "D";
    entries[0].target = "T";
    // Both kinds of entry have the same description and target, so the positions up to `inner`
    // hold for either.
    if (c.versionEntry) {
      entries[0].type = 4;
      entries[0].texts = {"V"};
    } else {
      entries[0].type = 1;
      entries[0].members.resize(1);
      entries[0].members[0].name = "\\N";
      entries[0].members[0].data = "member bytes";
    }
    // A short base, so that the lengths below reach past the file's start.
    std::string bytes = chartgen::AviUpdateBytes(std::string(100, 'b'), entries);
    // One word changes and the rest of the table stays valid, so the code returned belongs to the
    // check that meets this word.
    bytes.replace(bytes.size() - c.fromEnd, 4, chartgen::Le32(c.value));
    testsupport::writeFile(dir / "u.exe", bytes);
    AviMUF muf;
    EXPECT_EQ(muf.Open(dir / "u.exe"), c.code);
  }
  AviMUF muf;
  EXPECT_EQ(muf.Open(dir / "missing.exe"), AviMUF::kCannotOpen);
  // 7 + 13 = 20 bytes, one below the least size. The marker is correct, so the length must be what
  // refuses the file.
  testsupport::writeFile(dir / "short.exe", std::string(7, '\0') + "!AVIDYNE_SFX!");
  EXPECT_EQ(muf.Open(dir / "short.exe"), AviMUF::kTooShort);
  std::vector<AviEntry> none;
  std::string lower = chartgen::AviUpdateBytes("", none);
  // Same length, other case: the marker has to match byte for byte.
  lower.replace(lower.size() - 13, 13, "!avidyne_sfx!");
  testsupport::writeFile(dir / "lower.exe", lower);
  EXPECT_EQ(muf.Open(dir / "lower.exe"), AviMUF::kNoMarker);
}

TEST(AviMUFRead, EveryCutOfAnUpdateFileIsReadSafely) {
  testsupport::TempDir dir;
  std::vector<AviEntry> entries(3);
  entries[0].type = 0;
  entries[0].description = "Title";
  entries[1].type = 4;
  entries[1].texts = {"ifr\t", "vfr\t"};
  entries[2].type = 1;
  entries[2].target = "D:\\X\\";
  entries[2].members.resize(2);
  entries[2].members[0] = {"\\X\\one", 0, "first member", "", 0, 0, 0};
  entries[2].members[1] = {"\\X\\two", 1, "second member", "", 0, 0, 0};
  const std::string bytes = chartgen::AviUpdateBytes("base bytes", entries);
  AviParsed parsed;
  std::string why;
  // The uncut file must parse first, both to prove the sample good and to supply tableStart for
  // the cuts below.
  ASSERT_TRUE(chartgen::ParseAviUpdate(bytes, parsed, why)) << why;
  // Cut from the front into the table, the table misses its own start; cut
  // from the end, the trailer goes. A cut within base and members may read.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    testsupport::writeFile(dir / "front.exe", bytes.substr(cut));
    AviMUF muf;
    const int front = muf.Open(dir / "front.exe");
    // What remains is bytes.size() - cut, so this branch covers remainders of 20 bytes or fewer,
    // too short for a count and a trailer.
    if (cut > bytes.size() - 21) {
      EXPECT_EQ(front, AviMUF::kTooShort);
    } else if (cut > parsed.tableStart || front != 0) {
      // Up to tableStart the whole table is still there, but its member offsets refer to the uncut
      // file, so Open may succeed or may refuse them. The range check relies on the table error
      // codes being numbered in one run from kBadEntryCount to kBadText.
      EXPECT_GE(front, AviMUF::kBadEntryCount);
      EXPECT_LE(front, AviMUF::kBadText);
    }
    testsupport::writeFile(dir / "end.exe", bytes.substr(0, bytes.size() - cut));
    const int end = muf.Open(dir / "end.exe");
    // Both codes are right, depending on the cut: with 21 bytes or more left the marker is no
    // longer at the end, with fewer the file is too short.
    EXPECT_TRUE(end == AviMUF::kTooShort || end == AviMUF::kNoMarker) << end;
  }
}

TEST(AviMUFWrite, RefusesWhatItCannotPackAndSaysWhy) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "base.dat", kBase);
  testsupport::writeFile(dir / "src.bin", "bytes");
  testsupport::writeFile(dir / "empty.bin", "");
  fs::create_directories(dir / "folder.bin");
  struct Case {
    const char* what;
    std::vector<std::string> sources;  // one type 1 entry when not empty
    // Kept apart from `sources`, so that an entry without members can be told from having no entry
    // at all.
    bool entry;
    fs::path output, base;
    int code;
  };
  // The sources that are missing or are folders stand beside a good src.bin, to show that the
  // whole write is refused rather than the bad member dropped. The two empty files show that a
  // total of zero bytes counts as nothing to pack, though an empty member beside a filled one is
  // accepted.
  const Case cases[] = {
      {"output folder missing",
       {"src.bin"},
       true,
       dir / "no" / "u.exe",
       dir / "base.dat",
       AviMUF::kCannotOpen},
      {"base missing", {"src.bin"}, true, dir / "u.exe", dir / "nobase.dat", AviMUF::kNoBase},
      {"no entries", {}, false, dir / "u.exe", dir / "base.dat", AviMUF::kNothingToPack},
      {"entries without members", {}, true, dir / "u.exe", dir / "base.dat", AviMUF::kNothingToPack},
      {"a source missing",
       {"src.bin", "gone.bin"},
       true,
       dir / "u.exe",
       dir / "base.dat",
       AviMUF::kNothingToPack},
      {"only empty members",
       {"empty.bin", "empty.bin"},
       true,
       dir / "u.exe",
       dir / "base.dat",
       AviMUF::kNothingToPack},
      {"a folder as source",
       {"src.bin", "folder.bin"},
       true,
       dir / "u.exe",
       dir / "base.dat",
       AviMUF::kNothingToPack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviMUF muf;
    if (c.entry) muf.AddScriptEntry(1, "d", "t", "", "");
    // The return value is left unchecked on purpose of the table: what counts in these cases is
    // the code that WriteToFile gives.
    for (const std::string& s : c.sources) muf.AddFileToEntry((dir / s).string(), "\\" + s, 0, 0, 0, 0);
    EXPECT_EQ(muf.WriteToFile(c.output, c.base, nullptr, nullptr), c.code);
  }
  AviMUF muf;
  // Without a script entry there is nothing to attach a file to, so the call returns 1, and the
  // total is -1 rather than 0.
  EXPECT_EQ(muf.AddFileToEntry((dir / "src.bin").string(), "\\src.bin", 0, 0, 0, 0), 1);
  EXPECT_EQ(muf.GetTotalFilesSize(), -1);
}

struct Calls {
  struct Call {
    int percent;
    uint32_t total, done;
    std::string message;
  };
  std::vector<Call> calls;
  // When set, this file is deleted during the callback, which changes the disk in the middle of a
  // write at a known point. An empty path turns this off.
  fs::path removeOnFirstCompress;
  // Static, so that it fits a plain function pointer; the Calls object travels through ctx and has
  // to outlive the write.
  static int record(void* ctx, int percent, uint32_t total, uint32_t done, const char* message) {
    auto* self = static_cast<Calls*>(ctx);
    // The message is copied into a std::string, so the record does not depend on the pointer after
    // the callback returns.
    self->calls.push_back({percent, total, done, message});
    // rfind with position 0 tests for a prefix. A later "Compressing" message calls remove again,
    // which does no harm, as removing an absent file is not an error.
    if (!self->removeOnFirstCompress.empty() && std::string(message).rfind("Compressing", 0) == 0)
      fs::remove(self->removeOnFirstCompress);
    return 0;
  }
};

TEST(AviMUFWrite, ReportsProgressAroundEachMember) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "base.dat", kBase);
  testsupport::writeFile(dir / "m.bin", testsupport::randomBytes(1000, 2));
  AviMUF muf;
  muf.AddScriptEntry(1, "d", "t", "", "");
  muf.AddFileToEntry((dir / "m.bin").string(), "\\m.bin", 0, 0, 0, 0);
  Calls calls;
  ASSERT_EQ(muf.WriteToFile(dir / "u.exe", dir / "base.dat", &Calls::record, &calls), 0);
  const std::string src = (dir / "m.bin").string();
  ASSERT_EQ(calls.calls.size(), 4u);
  // One member gives two calls between the opening and closing ones. Their total is its
  // uncompressed 1000 bytes, and their messages name the source on disk, not the stored "\m.bin".
  const std::vector<std::tuple<int, uint32_t, uint32_t, std::string>> want = {
      {0, 0, 0, "Writing AviUtility file"},
      {0, 1000, 0, "Compressing file " + src},
      {50, 1000, 0, "Adding file " + src},
      {100, 0, 0, "Done"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(calls.calls[i].percent, std::get<0>(want[i])) << i;
    EXPECT_EQ(calls.calls[i].total, std::get<1>(want[i])) << i;
    EXPECT_EQ(calls.calls[i].done, std::get<2>(want[i])) << i;
    EXPECT_EQ(calls.calls[i].message, std::get<3>(want[i])) << i;
  }
}

TEST(AviMUFWrite, AMemberThatCannotBeOpenedFailsTheWriteInsteadOfBeingLeftOut) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "base.dat", kBase);
  testsupport::writeFile(dir / "first.bin", "first");
  testsupport::writeFile(dir / "second.bin", "second");
  AviMUF muf;
  muf.AddScriptEntry(1, "d", "t", "", "");
  // second.bin is added first because packing runs in reverse: first.bin is then compressed first,
  // and its message triggers the removal while second.bin is still waiting.
  muf.AddFileToEntry((dir / "second.bin").string(), "\\second.bin", 0, 0, 0, 0);
  muf.AddFileToEntry((dir / "first.bin").string(), "\\first.bin", 0, 0, 0, 0);
  // The second member goes after the sizes were taken, while the first is packed.
  Calls calls;
  calls.removeOnFirstCompress = dir / "second.bin";
  EXPECT_EQ(muf.WriteToFile(dir / "u.exe", dir / "base.dat", &Calls::record, &calls), AviMUF::kPackFailed);
  AviMUF back;
  // What a failed write leaves behind, if anything, must not open as a complete update.
  EXPECT_NE(back.Open(dir / "u.exe"), 0);
}

TEST(AviMUFWrite, AFullVolumeFailsTheWrite) {
  testsupport::TempDir dir;
  // Declared after dir and therefore destroyed before it, which matters because the volume lies
  // inside that folder.
  FullVolume volume(dir / "vol", 64 * 1024);
  REQUIRE_FULL_VOLUME(volume);
  // The base fills most of the volume, or more than all of it.
  testsupport::writeFile(dir / "m.bin", testsupport::randomBytes(12 * 1024, 9));
  // With 56 KiB the base fits, but 56 + 12 = 68 KiB passes the 64 KiB limit while the member or
  // the table is written; random bytes keep deflate from saving the space. With 66 KiB the base
  // alone is too much.
  for (size_t base : {size_t(56 * 1024), size_t(66 * 1024)}) {
    SCOPED_TRACE(base);
    testsupport::writeFile(dir / "base.dat", std::string(base, 'b'));
    AviMUF muf;
    muf.AddScriptEntry(1, "d", "t", "", "");
    muf.AddFileToEntry((dir / "m.bin").string(), "\\m.bin", 0, 0, 0, 0);
    const int rc = muf.WriteToFile(dir / "vol" / "u.exe", dir / "base.dat", nullptr, nullptr);
    // Either code will do, since buffering can delay the error from the write that caused it to a
    // later step.
    EXPECT_TRUE(rc == AviMUF::kPackFailed || rc == AviMUF::kWriteFailed) << rc;
  }
}

// The bound holds for what deflate cannot shrink as for what it can, over
// any table; it stays close to the bytes packed.
TEST(AviMUFWrite, TheSizeBoundHoldsWhateverTheMembersHold) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "base.dat", kBase);
  std::string text;
  for (int i = 0; text.size() < 50000; ++i) text += "row " + std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> members;
  };
  // Random data makes deflate output slightly larger than its input, the hard case for a bound.
  // Tiny members make the fixed cost of streams and table entries dominate, and 16 KiB is the edge
  // where one chunk is exactly full.
  const Case cases[] = {
      {"random", {testsupport::randomBytes(100000, 41), testsupport::randomBytes(17, 42)}},
      {"text", {text}},
      {"empty and one byte", {"", "x", ""}},
      {"one chunk exactly", {testsupport::randomBytes(16 * 1024, 43)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviMUF muf;
    muf.AddScriptEntry(0, "Title", "", "", "");
    muf.AddScriptEntry(1, "Copying", "D:\\A\\", "", "");
    uint64_t packed = kBase.size();
    for (size_t i = 0; i < c.members.size(); ++i) {
      const fs::path src = dir / ("m" + std::to_string(i));
      testsupport::writeFile(src, c.members[i]);
      muf.AddFileToEntry(src.string(), "\\A\\member" + std::to_string(i), 0, 0, 0, 0);
      packed += c.members[i].size();
    }
    // Added after the loop, because files go to the latest entry; any earlier and the members
    // would land in this one. Its texts also make the table larger, which the bound has to cover.
    muf.AddScriptEntry(4, "Version", "", "ifr\ttext\t", "vfr\ttext\t");
    // Taken before the write, from the base size and the entries alone, so it cannot lean on the
    // size of the result.
    const uint64_t bound = muf.GetSizeBound(kBase.size());
    ASSERT_EQ(muf.WriteToFile(dir / "u.exe", dir / "base.dat", nullptr, nullptr), 0);
    EXPECT_LE(fs::file_size(dir / "u.exe"), bound);
    // Keeps the bound from being trivially large. For the random case, packed is 3012 + 100000 +
    // 17 = 103029, so the bound may be at most 103029 + 103 + 300 = 103432.
    EXPECT_LE(bound, packed + packed / 1000 + 300);
  }
}

// The file read back must be the one written, to the last byte.
TEST(AviMUFWrite, ReadBackFindsAnyChangeOfTheWrittenFile) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "base.dat", kBase);
  testsupport::writeFile(dir / "m.bin", testsupport::randomBytes(70000, 44));
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
    int code;
  };
  const Case cases[] = {
      {"as written", [](const fs::path&) {}, 0},
      {"one byte changed",
       [](const fs::path& f) {
         std::string b = testsupport::readFile(f);
         // The middle of the file falls within the packed random member. Flipping one bit keeps
         // the size, so comparing lengths would miss it and the content itself has to be compared.
         b[b.size() / 2] ^= 0x01;
         testsupport::writeFile(f, b);
       },
       AviMUF::kReadBackFailed},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 1); },
       AviMUF::kReadBackFailed},
      {"grown", [](const fs::path& f) { testsupport::writeFile(f, testsupport::readFile(f) + "x"); },
       AviMUF::kReadBackFailed},
      {"gone", [](const fs::path& f) { fs::remove(f); }, AviMUF::kReadBackFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AviMUF muf;
    muf.AddScriptEntry(1, "d", "t", "", "");
    muf.AddFileToEntry((dir / "m.bin").string(), "\\m.bin", 0, 0, 0, 0);
    // From the second case on, u.exe is still there from the case before, so the refusal has to
    // come from this object not having written yet, not from a missing file.
    EXPECT_EQ(muf.ReadBack(dir / "u.exe"), AviMUF::kReadBackFailed) << "nothing written yet";
    // Writes over the altered file of the previous case, so every case starts from a fresh output.
    ASSERT_EQ(muf.WriteToFile(dir / "u.exe", dir / "base.dat", nullptr, nullptr), 0);
    c.change(dir / "u.exe");
    EXPECT_EQ(muf.ReadBack(dir / "u.exe"), c.code);
  }
}

// A link in the output's place is never written through.
TEST(AviMUFWrite, DoesNotWriteThroughALink) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "base.dat", kBase);
  testsupport::writeFile(dir / "m.bin", "member");
  testsupport::writeFile(dir / "elsewhere.txt", "not the update's");
  fs::create_symlink(dir / "elsewhere.txt", dir / "u.exe");
  AviMUF muf;
  muf.AddScriptEntry(1, "d", "t", "", "");
  muf.AddFileToEntry((dir / "m.bin").string(), "\\m.bin", 0, 0, 0, 0);
  EXPECT_EQ(muf.WriteToFile(dir / "u.exe", dir / "base.dat", nullptr, nullptr), AviMUF::kCannotOpen);
  // The code alone is not enough: the link's target could have been emptied before the refusal, so
  // its content is checked as well.
  EXPECT_EQ(testsupport::readFile(dir / "elsewhere.txt"), "not the update's");
}

}  // namespace
