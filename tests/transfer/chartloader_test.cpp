// The generic, subscription-table and Garmin chart layouts over plain folders: what lands
// where, the size estimate with its freeable bytes, and the failures that stop a load.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChartGen.h"
#include "ChartLoader.h"
#include "ExfatMedium.h"
#include "FileHelpers.h"
#include "FolderMedia.h"
#include "GarminLoader.h"
#include "GarminMX20Loader.h"
#include "HoneywellLoader.h"
#include "Jit231Loader.h"
#include "PathUtil.h"
#include "QS2ChartsLoader.h"
#include "Ras231Loader.h"
#include "TempDir.h"
#include "getdevices.h"

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The order matters to the tests as well: four names stand before "crcfiles.txt", which is the
// number of chart files expected when a load stops there.
const std::vector<std::string> kCommon = {"charts.ini",   "chrtlink.dbf", "country.dbf",  "coverags.dbf",
                                          "crcfiles.txt", "ctypes.dbf",   "quorvane.tfl", "quorvane.tls",
                                          "lssdef.tcl",   "regions.dat",  "state.dbf"};
const std::vector<std::string> kIfr = {"airports.dbf", "charts.bin", "charts.dbf", "notams.dbf",
                                       "notams.dbt"};
const std::vector<std::string> kVfr = {"vfrapts.dbf", "vfrcharts.bin", "vfrchrts.dbf", "vfrntms.dbf",
                                       "vfrntms.dbt"};

// Each file holds its own name, so a file copied under the wrong name shows in its content. The
// size is the name's length plus 2: "<state.dbf>" has 11 bytes.
std::string contentOf(const std::string& name) { return "<" + name + ">"; }

// A chart database as it arrives: some names in upper case, as the platform it comes from
// does not tell them apart.
class ChartSet : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_.unique_service_id = "U1";
    svc_.version = "2601";
    svc_.user_name = "pilot";
    src_ = dir_ / "db";
    dest_ = dir_ / "medium";
    fs::create_directories(dest_);
    for (const auto* set : {&kCommon, &kIfr, &kVfr})
      for (const std::string& name : *set) put(name);
    // Present in every source set, so that the generic test can show that this file is left out
    // and not just missing.
    put("sbscrips.dbf");
    // The two fonts hold two bytes each, which are the "2u + 2u" in the expected estimates.
    writeFile(src_ / "Fonts" / "FONT1.JTF", "f1");
    writeFile(src_ / "Fonts" / "sserife.jtf", "ss");
  }

  // Only names with ".bin" are stored in upper case, while the content keeps the lower-case name:
  // "CHARTS.BIN" holds "<charts.bin>". A loader has to find the file whatever its case, and the
  // tests read the result under the lower-case name.
  void put(const std::string& name) {
    const std::string stored = name.find(".bin") != std::string::npos ? upper(name) : name;
    writeFile(src_ / stored, contentOf(name));
  }
  static std::string upper(std::string s) {
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // have.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  void init(ChartLoader& loader, bool ifr, bool vfr) {
    loader.Init(src_, loader.GetFontsSrc(src_), dest_, ifr, vfr);
  }
  // A set drops the order and any duplicates, so tests that care about either also look at the
  // size, front or back of the list itself.
  static std::set<std::string> paths(const ChartLoader::FileList& files) {
    std::set<std::string> out;
    for (const auto& f : files) out.insert(f.fullPath);
    return out;
  }
  std::set<std::string> expected(const std::string& folder, const std::vector<std::string>& names) const {
    std::set<std::string> out;
    for (const std::string& n : names) out.insert((dest_ / folder / n).string());
    return out;
  }
  uint64_t sizeOf(const std::vector<std::string>& names) const {
    uint64_t total = 0;
    for (const std::string& n : names) total += contentOf(n).size();
    return total;
  }

  testsupport::TempDir dir_;
  SvcInfo svc_;
  fs::path src_, dest_;
};

TEST_F(ChartSet, TheGenericLayoutFollowsTheChartKindFlags) {
  struct Case {
    bool ifr, vfr;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.ifr) + std::to_string(c.vfr));
    // Removes the destination itself and not only its content, so each load has to make its
    // folders anew and nothing from the previous case can be mistaken for its output.
    fs::remove_all(dest_);
    ChartLoader loader(svc_);
    init(loader, c.ifr, c.vfr);
    ChartLoader::FileList files;
    ASSERT_EQ(0, loader.Load(files)) << loader.GetErrorMsg();

    std::vector<std::string> charts = kCommon;
    if (c.ifr) charts.insert(charts.end(), kIfr.begin(), kIfr.end());
    if (c.vfr) charts.insert(charts.end(), kVfr.begin(), kVfr.end());
    std::set<std::string> want = expected("Charts", charts);
    for (const char* f : {"FONT1.JTF", "sserife.jtf"}) want.insert((dest_ / "Fonts" / f).string());
    EXPECT_EQ(want, paths(files));
    for (const std::string& n : charts) EXPECT_EQ(contentOf(n), readFile(dest_ / "Charts" / n)) << n;
    // The source does hold this file, so its absence here is the generic loader's choice.
    EXPECT_FALSE(fs::exists(dest_ / "Charts" / "sbscrips.dbf"));
    EXPECT_EQ("f1", readFile(dest_ / "Fonts" / "FONT1.JTF"));
  }
}

TEST_F(ChartSet, TheEstimateCountsWhatExistsAndWhatTheLoadOverwrites) {
  ChartLoader loader(svc_);
  init(loader, true, false);
  // With no place to put the freeable bytes, the estimate is 0, the same value that stands for a
  // set that cannot be loaded.
  EXPECT_EQ(0u, loader.GetRequiredFileSizeTotal(nullptr));

  // A starting value that no result below equals, so that the 0 is known to have been written by
  // the call.
  uint64_t freeable = 99;
  // Fonts are counted by the fonts list; the set's own names found whatever their case.
  EXPECT_EQ(2u + 2u + sizeOf(kCommon) + sizeOf(kIfr), loader.GetRequiredFileSizeTotal(&freeable));
  EXPECT_EQ(0u, freeable);

  writeFile(dest_ / "Charts" / "charts.bin", std::string(1000, 'x'));
  // The source calls this font "FONT1.JTF". Its 3 old bytes count as freeable all the same, which
  // with the 1000 of the pack gives 1003.
  writeFile(dest_ / "Fonts" / "font1.jtf", "old");
  loader.GetRequiredFileSizeTotal(&freeable);
  EXPECT_EQ(1003u, freeable);

  fs::remove_all(src_ / "Fonts");
  // A missing fonts folder turns the whole estimate into 0 and sets the message, although every
  // chart file is still there.
  EXPECT_EQ(0u, loader.GetRequiredFileSizeTotal(&freeable));
  EXPECT_EQ("Missing font file(s)", loader.GetErrorMsg());
}

// A file where the load's folder goes holds nothing the load overwrites.
TEST_F(ChartSet, NothingIsFreeableWhereTheFolderIsAFile) {
  ChartLoader loader(svc_);
  init(loader, true, false);
  writeFile(dest_ / "Charts", std::string(5000, 'x'));
  writeFile(dest_ / "Fonts", std::string(5000, 'x'));
  // Both names are taken by files of 5000 bytes. Neither is something the load would write over,
  // so the needed size stays as before and nothing is freeable.
  uint64_t freeable = 99;
  EXPECT_EQ(2u + 2u + sizeOf(kCommon) + sizeOf(kIfr), loader.GetRequiredFileSizeTotal(&freeable));
  EXPECT_EQ(0u, freeable);
}

// A set that fits by its bytes can still fill a medium of large clusters.
TEST_F(ChartSet, TheEstimateCountsEachFileInWholeAllocationUnits) {
  ChartLoader loader(svc_);
  init(loader, true, false);
  // Has to be set before the estimate is asked for; without it the sizes are counted in bytes, as
  // in the tests above.
  loader.SetAllocationUnit(4096);
  writeFile(dest_ / "Charts" / "charts.bin", std::string(5000, 'x'));
  uint64_t freeable = 0;
  // Two fonts and the common and IFR sets, each file smaller than one unit; the new folder
  // "Fonts" with its entry, and the entries of the names "Charts" does not hold yet.
  EXPECT_EQ((2u + kCommon.size() + kIfr.size() + 3u) * 4096u, loader.GetRequiredFileSizeTotal(&freeable));
  // The old pack's 5000 bytes occupy two units of 4096, and both come free.
  EXPECT_EQ(8192u, freeable);
}

TEST_F(ChartSet, AChartSetWithNoneOfItsFilesNeedsNothingSoTheWriterStops) {
  // The packs are stored in upper case, so the names have to be turned the same way as put() does,
  // or they would stay behind.
  for (const std::string& n : kVfr) fs::remove(src_ / (n.find(".bin") != std::string::npos ? upper(n) : n));
  ChartLoader loader(svc_);
  init(loader, true, true);
  uint64_t freeable = 0;
  EXPECT_EQ(0u, loader.GetRequiredFileSizeTotal(&freeable));
  // The same loader without the VFR flag no longer asks for the missing set, so the estimate is
  // more than 0 again.
  init(loader, true, false);
  EXPECT_NE(0u, loader.GetRequiredFileSizeTotal(&freeable));
}

TEST_F(ChartSet, AMissingOrEmptyFileStopsTheLoadAndKeepsWhatWasWritten) {
  {
    fs::remove(src_ / "crcfiles.txt");
    ChartLoader loader(svc_);
    init(loader, true, false);
    ChartLoader::FileList files;
    EXPECT_EQ(1, loader.Load(files));
    EXPECT_EQ("Missing required file", loader.GetErrorMsg());
    EXPECT_EQ(2u + 4u, files.size());  // the fonts and the four names before it
    // Puts the file back, so that the second block can fail only because of the empty pack.
    put("crcfiles.txt");
  }
  {
    writeFile(src_ / "CHARTS.BIN", "");  // the copy with progress refuses an empty pack
    ChartLoader loader(svc_);
    init(loader, true, false);
    ChartLoader::FileList files;
    // 2 stands for a file that could not be written, against 1 for a source that is missing.
    EXPECT_EQ(2, loader.Load(files));
    EXPECT_EQ("Failed to write chart file", loader.GetErrorMsg());
  }
}

TEST_F(ChartSet, TheSubscriptionTableLoaderAddsItsTableAfterTheGenericSet) {
  Jit231Loader loader(svc_);
  init(loader, true, false);
  uint64_t freeable = 0;
  ChartLoader generic(svc_);
  init(generic, true, false);
  // The table's "<sbscrips.dbf>" adds 14 bytes to what the generic loader counts for the same set.
  EXPECT_EQ(generic.GetRequiredFileSizeTotal(&freeable) + contentOf("sbscrips.dbf").size(),
            loader.GetRequiredFileSizeTotal(&freeable));
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  EXPECT_EQ(contentOf("sbscrips.dbf"), readFile(dest_ / "Charts" / "sbscrips.dbf"));
  // Last in the list, which shows that the table is written after the whole generic set.
  EXPECT_EQ((dest_ / "Charts" / "sbscrips.dbf").string(), files.back().fullPath);

  fs::remove(src_ / "sbscrips.dbf");
  fs::remove_all(dest_);
  Jit231Loader without(svc_);
  init(without, true, false);
  files.clear();
  // The generic part has already been copied when the missing table stops the load, so the pack is
  // on the medium despite the failure.
  EXPECT_EQ(1, without.Load(files));
  EXPECT_TRUE(fs::exists(dest_ / "Charts" / "charts.bin"));
}

TEST_F(ChartSet, TheG1000FamilyGetsItsTwelveFilesWhateverTheFlags) {
  const std::vector<std::string> twelve = {"airports.dbf", "charts.bin",   "charts.dbf", "charts.ini",
                                           "chrtlink.dbf", "crcfiles.txt", "ctypes.dbf", "quorvane.tfl",
                                           "quorvane.tls", "lssdef.tcl",   "notams.dbf", "notams.dbt"};
  GarminLoader loader(svc_);
  // The flags ask for VFR only, and the loader still writes the IFR pack and tables and no VFR
  // file.
  init(loader, false, true);
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files)) << loader.GetErrorMsg();
  std::set<std::string> want = expected("Charts", twelve);
  for (const char* f : {"FONT1.JTF", "sserife.jtf"}) want.insert((dest_ / "Fonts" / f).string());
  EXPECT_EQ(want, paths(files));
  EXPECT_FALSE(fs::exists(dest_ / "Charts" / "vfrcharts.bin"));
  EXPECT_EQ(contentOf("charts.bin"), readFile(dest_ / "Charts" / "charts.bin"));

  fs::remove_all(dest_);
  fs::remove(src_ / "crcfiles.txt");
  GarminLoader missing(svc_);
  init(missing, true, false);
  // Emptied so that the count below covers this load alone.
  files.clear();
  EXPECT_EQ(-1, missing.Load(files));
  EXPECT_EQ("Missing required file", missing.GetErrorMsg());
  // Two fonts, then the five names that stand before "crcfiles.txt" in this layout's list. The
  // loader returns -1 here where the generic one returns 1.
  EXPECT_EQ(2u + 5u, files.size());
}

// A source in two places: the converted charts in conv_ and the fonts still in the chart database.
// The loader's own tables say which files to make, so the fixture follows them when they change.
class Mx20Set : public ChartSet {
 protected:
  void SetUp() override {
    ChartSet::SetUp();
    conv_ = dir_ / "converted";
    // The tables end with a null pointer and carry no count, so each walk stops at the first null.
    for (const char* const* n = GarminMX20Loader::s_mx20_root_files; *n; ++n)
      writeFile(conv_ / *n, contentOf(*n));
    for (const char* const* n = GarminMX20Loader::s_mx20_files; *n; ++n) writeFile(conv_ / *n, contentOf(*n));
  }
  void initMx20(ChartLoader& loader) { loader.Init(conv_, loader.GetFontsSrc(src_), dest_, true, false); }
  fs::path conv_;
};

TEST_F(Mx20Set, RootFilesChartsAndFontsLandInTheirFolders) {
  GarminMX20Loader loader(svc_);
  initMx20(loader);
  uint64_t freeable = 0;
  uint64_t charts = 0;
  for (const char* const* n = GarminMX20Loader::s_mx20_files; *n; ++n) charts += contentOf(*n).size();
  uint64_t root = 0;
  for (const char* const* n = GarminMX20Loader::s_mx20_root_files; *n; ++n) root += contentOf(*n).size();
  EXPECT_EQ(4u + charts + root, loader.GetRequiredFileSizeTotal(&freeable));

  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files)) << loader.GetErrorMsg();
  // 3 root files, 7 chart files and 2 fonts.
  EXPECT_EQ(3u + 7u + 2u, files.size());
  EXPECT_EQ(contentOf("lssdef.tcl"), readFile(dest_ / "lssdef.tcl"));
  // The root files must not be copied into "Charts" as well.
  EXPECT_FALSE(fs::exists(dest_ / "Charts" / "lssdef.tcl"));
  EXPECT_EQ(contentOf("smaton.btd"), readFile(dest_ / "Charts" / "smaton.btd"));
  EXPECT_EQ("ss", readFile(dest_ / "Fonts" / "sserife.jtf"));
}

TEST_F(Mx20Set, AMissingFileOfTheConvertedSetFailsTheLoad) {
  for (const std::string name : {"smaton.btd", "quorvane.tls"}) {
    SCOPED_TRACE(name);
    fs::remove(conv_ / name);
    GarminMX20Loader loader(svc_);
    initMx20(loader);
    ChartLoader::FileList files;
    EXPECT_EQ(-1, loader.Load(files));
    EXPECT_EQ("Missing required file", loader.GetErrorMsg());
    // Written back so that the second round lacks only its own file.
    writeFile(conv_ / name, contentOf(name));
  }
}

// The layout draws on three places: converted charts in conv_, files of the OEM folder in oem_ and
// fonts from the chart database in src_. svc_.oem_dir has to be set before a loader is made from
// svc_.
class Qs2Set : public ChartSet {
 protected:
  void SetUp() override {
    ChartSet::SetUp();
    conv_ = dir_ / "converted";
    oem_ = dir_ / "oem";
    svc_.oem_dir = oem_.string();
    for (const char* const* n = QS2ChartsLoader::s_qs2_files; *n; ++n) writeFile(conv_ / *n, contentOf(*n));
    for (const char* const* n = QS2ChartsLoader::s_qs2_oem_files; *n; ++n)
      writeFile(oem_ / *n, contentOf(*n));
    // The chart database holds its fonts under lower-case names.
    for (const char* const* n = QS2ChartsLoader::s_qs2_font_files; *n; ++n) {
      std::string lower = *n;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      writeFile(src_ / "Fonts" / lower, "font " + lower);
    }
  }
  void initQs2(ChartLoader& loader) { loader.Init(conv_, loader.GetFontsSrc(src_), dest_, true, false); }
  fs::path conv_, oem_;
};

TEST_F(Qs2Set, TheDisplayGetsItsCrcListFontsAndNotice) {
  QS2ChartsLoader loader(svc_);
  initQs2(loader);
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files)) << loader.GetErrorMsg();

  // Sorted by name without regard to case, with files of both the converted set and the OEM folder
  // mixed into one list. The CRC list must follow this order, not the order of the loader's
  // tables.
  const std::vector<std::string> order = {"charts.ini", "lssdef.tcl",   "quorvane.tfl", "quorvane.tls",
                                          "seitic.bfd", "sgarevoc.bfd", "smaton.bfd",   "smaton.btd",
                                          "strach.bfd", "stropria.bfd"};
  std::string want;
  for (const std::string& n : order) {
    // Eight hex digits and the terminating zero. A line reads "charts.ini,0x", then the digits and
    // CR LF.
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", chartgen::Crc32Q(contentOf(n)));
    want += n + ",0x" + crc + "\r\n";
  }
  EXPECT_EQ(want, readFile(dest_ / "Charts" / "crcfiles.txt"));
  EXPECT_EQ(contentOf("seitic.bfd"), readFile(dest_ / "Charts" / "seitic.bfd"));
  // The source font has a lower-case name and the copy an upper-case one, while the content shows
  // which source it came from.
  EXPECT_EQ("font arialbd.jtf", readFile(dest_ / "Fonts" / "ARIALBD.JTF"));
  EXPECT_EQ(QS2ChartsLoader::noticeText(), readFile(dest_ / "License" / "UCDW.TXT"));
  EXPECT_EQ('.', QS2ChartsLoader::noticeText().back());
  // The listed files, the list, the pack, 22 fonts and the notice.
  EXPECT_EQ(10u + 2u + 22u + 1u, files.size());
  EXPECT_EQ((dest_ / "Charts" / "charts.ini").string(), files.front().fullPath);
  EXPECT_FALSE(files.front().fh.empty());

  // A second load replaces the list instead of growing it.
  ChartLoader::FileList again;
  ASSERT_EQ(0, loader.Load(again));
  EXPECT_EQ(want, readFile(dest_ / "Charts" / "crcfiles.txt"));
}

TEST_F(Qs2Set, AMissingFileOfTheSetTheOemDataOrTheFontsFailsTheLoad) {
  struct Case {
    std::string label;
    fs::path file;
  };
  // One file from each of the three places, so a check that skips one of them is noticed.
  for (const Case& c : {Case{"oem", oem_ / "seitic.bfd"}, Case{"converted", conv_ / "smaton.btd"},
                        Case{"font", src_ / "Fonts" / "font84.jtf"}}) {
    SCOPED_TRACE(c.label);
    const std::string kept = readFile(c.file);
    fs::remove(c.file);
    QS2ChartsLoader loader(svc_);
    initQs2(loader);
    ChartLoader::FileList files;
    EXPECT_EQ(-1, loader.Load(files));
    EXPECT_EQ("Missing required file", loader.GetErrorMsg());
    writeFile(c.file, kept);
  }
}

// Names that are equal but for their case are not less than each other in either direction, as a
// sort needs of its comparison.
TEST(Qs2Order, NamesCompareInUpperCaseAndAPrefixComesFirst) {
  EXPECT_TRUE(QS2ChartsLoader::compare("smaton.bfd", "SMATON.BTD"));
  EXPECT_TRUE(QS2ChartsLoader::compare("abc", "abcd"));
  EXPECT_FALSE(QS2ChartsLoader::compare("ABC", "abc"));
  EXPECT_FALSE(QS2ChartsLoader::compare("abc", "ABC"));
}

class RasterSet : public ChartSet {
 protected:
  // Joins the common names with those of the chosen kinds, read from the loader's own
  // null-terminated tables.
  std::vector<std::string> flat(bool ifr, bool vfr) const {
    std::vector<std::string> names;
    for (const char* const* n = Ras231Loader::s_ras_common; *n; ++n) names.emplace_back(*n);
    if (ifr)
      for (const char* const* n = Ras231Loader::s_ras_IFR; *n; ++n) names.emplace_back(*n);
    if (vfr)
      for (const char* const* n = Ras231Loader::s_ras_VFR; *n; ++n) names.emplace_back(*n);
    return names;
  }
  // Lists only the top level, folders included. A "Charts" or "Fonts" folder would therefore
  // appear as an extra name and fail the comparison with the flat list.
  std::set<std::string> onMedium() const {
    std::set<std::string> out;
    for (fs::directory_iterator it(dest_), end; it != end; ++it) out.insert(it->path().filename().string());
    return out;
  }
};

TEST_F(RasterSet, TheFlagsChooseTheFlatFilesWrittenInOneFolder) {
  struct Case {
    bool ifr, vfr;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.ifr) + std::to_string(c.vfr));
    fs::remove_all(dest_);
    // Made again at once because onMedium() and the loader are given this folder as an existing
    // medium.
    fs::create_directories(dest_);
    Ras231Loader loader(svc_, false);
    init(loader, c.ifr, c.vfr);
    ChartLoader::FileList files;
    ASSERT_EQ(0, loader.Load(files)) << loader.GetErrorMsg();
    const std::vector<std::string> names = flat(c.ifr, c.vfr);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), onMedium());
    // The comparison above uses sets, so the count is what would reveal a file reported twice.
    EXPECT_EQ(names.size(), files.size());
    EXPECT_EQ(contentOf("charts.ini"), readFile(dest_ / "charts.ini"));
  }
}

TEST_F(RasterSet, AMissingPartOfAChosenChartKindFailsTheLoad) {
  // The stored name is in upper case, as put() writes the packs.
  fs::remove(src_ / "VFRCHARTS.BIN");
  Ras231Loader loader(svc_, true);
  init(loader, true, true);
  ChartLoader::FileList files;
  EXPECT_EQ(1, loader.Load(files));
  EXPECT_EQ("Missing required file", loader.GetErrorMsg());
  // A failed load leaves the CRC list as the source had it.
  EXPECT_EQ(contentOf("crcfiles.txt"), readFile(dest_ / "crcfiles.txt"));
}

TEST_F(RasterSet, ZeroCrcLinesForTheVfrTablesAreAddedOnce) {
  const std::string zeros = "vfrapts.dbf,0x0\nvfrchrts.dbf,0x0\nvfrntms.dbf,0x0\nvfrntms.dbt,0x0";
  // Each round copies the source's list over the one on the medium and adds the lines again, so
  // the second result must equal the first.
  for (int load = 0; load < 2; ++load) {
    Ras231Loader loader(svc_, true);
    init(loader, true, true);
    ChartLoader::FileList files;
    ASSERT_EQ(0, loader.Load(files));
    EXPECT_EQ(contentOf("crcfiles.txt") + zeros, readFile(dest_ / "crcfiles.txt"));
  }
  // Called directly on a list that already has the lines, with no fresh copy before it: this is
  // the case where they could be doubled.
  Ras231Loader::AddVFRzeroCRCs(dest_);
  EXPECT_EQ(contentOf("crcfiles.txt") + zeros, readFile(dest_ / "crcfiles.txt"));
}

}  // namespace

namespace {

// The checks before the medium changes refuse exactly what the load refuses: an empty file
// where the copy with progress or the display's CRC list takes none, or a folder where a file
// belongs; an empty file the load copies as it is passes both.
TEST_F(Qs2Set, TheChecksRefuseExactlyWhatTheLoadRefuses) {
  const fs::path mx20 = dir_ / "mx20";
  for (const char* const* n = GarminMX20Loader::s_mx20_root_files; *n; ++n) writeFile(mx20 / *n, "x");
  for (const char* const* n = GarminMX20Loader::s_mx20_files; *n; ++n) writeFile(mx20 / *n, "x");
  // kEmpty leaves a file of 0 bytes; kFolder puts a folder with something in it under the file's
  // name.
  enum Damage { kEmpty, kFolder };
  struct Case {
    std::string name;
    std::function<std::unique_ptr<ChartLoader>()> make;
    fs::path source;
    fs::path damaged;
    Damage damage;
    // Expected of both sides: GetMissingSources() names something, and Load() does not succeed.
    bool refused;
  };
  auto generic = [&] { return std::make_unique<ChartLoader>(svc_); };
  auto qs2 = [&] { return std::make_unique<QS2ChartsLoader>(svc_); };
  // Whether an empty file is refused depends on the layout and not on the name alone. An empty
  // "charts.bin" stops the generic loader but passes for qs2, and an empty table passes for the
  // generic loader but stops the raster one.
  const std::vector<Case> cases = {
      {"generic pack", generic, src_, src_ / "CHARTS.BIN", kEmpty, true},
      {"generic VFR pack", generic, src_, src_ / "VFRCHARTS.BIN", kEmpty, true},
      {"generic table", generic, src_, src_ / "state.dbf", kEmpty, false},
      {"generic folder", generic, src_, src_ / "charts.ini", kFolder, true},
      {"subscription pack", [&] { return std::make_unique<Jit231Loader>(svc_); }, src_, src_ / "CHARTS.BIN",
       kEmpty, true},
      {"g1000 pack", [&] { return std::make_unique<GarminLoader>(svc_); }, src_, src_ / "CHARTS.BIN", kEmpty,
       true},
      {"mx20 table", [&] { return std::make_unique<GarminMX20Loader>(svc_); }, mx20, mx20 / "smaton.btd",
       kEmpty, false},
      {"qs2 oem file", qs2, conv_, oem_ / "seitic.bfd", kEmpty, true},
      {"qs2 converted file", qs2, conv_, conv_ / "smaton.btd", kEmpty, true},
      {"qs2 pack", qs2, conv_, conv_ / "charts.bin", kEmpty, false},
      {"raster table", [&] { return std::make_unique<Ras231Loader>(svc_, false); }, src_, src_ / "ctypes.dbf",
       kEmpty, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    // Read before the damage is done, as it is the only copy of the content to put back.
    const std::string kept = readFile(c.damaged);
    if (c.damage == kEmpty) {
      writeFile(c.damaged, "");
    } else {
      fs::remove(c.damaged);
      fs::create_directories(c.damaged / "inside");
    }
    std::unique_ptr<ChartLoader> loader = c.make();
    // Both flags are set so that the VFR pack is among the required files. The fonts come from the
    // chart database whatever the source of the charts.
    loader->Init(c.source, loader->GetFontsSrc(src_), dest_, true, true);
    EXPECT_EQ(c.refused, !loader->GetMissingSources().empty());
    ChartLoader::FileList files;
    bool loaded = false;
    // A load may also refuse by throwing. loaded then stays false, which counts as a refusal like
    // any return value other than 0.
    try {
      loaded = loader->Load(files) == 0;
    } catch (const std::exception& e) {
      SCOPED_TRACE(e.what());
    }
    EXPECT_EQ(c.refused, !loaded) << loader->GetErrorMsg();
    // remove_all is needed because the folder case leaves a folder that is not empty, which a
    // plain remove would not take.
    fs::remove_all(c.damaged);
    writeFile(c.damaged, kept);
  }
}

// What each layout cannot do without is asked before the medium changes; the size estimate
// alone would pass a set with one file missing.
TEST_F(Qs2Set, EveryLayoutNamesTheSourcesItLacks) {
  const fs::path mx20 = dir_ / "mx20";
  for (const char* const* n = GarminMX20Loader::s_mx20_root_files; *n; ++n) writeFile(mx20 / *n, "x");
  for (const char* const* n = GarminMX20Loader::s_mx20_files; *n; ++n) writeFile(mx20 / *n, "x");
  struct Case {
    std::string name;
    std::function<std::unique_ptr<ChartLoader>()> make;
    fs::path source;
    fs::path lacking;
  };
  const std::vector<Case> cases = {
      {"generic", [&] { return std::make_unique<ChartLoader>(svc_); }, src_, src_ / "notams.dbt"},
      {"subscription", [&] { return std::make_unique<Jit231Loader>(svc_); }, src_, src_ / "sbscrips.dbf"},
      {"g1000", [&] { return std::make_unique<GarminLoader>(svc_); }, src_, src_ / "ctypes.dbf"},
      {"mx20", [&] { return std::make_unique<GarminMX20Loader>(svc_); }, mx20, mx20 / "lssdef.tcl"},
      {"qs2", [&] { return std::make_unique<QS2ChartsLoader>(svc_); }, conv_, oem_ / "seitic.bfd"},
      {"raster", [&] { return std::make_unique<Ras231Loader>(svc_, false); }, src_, src_ / "VFRCHARTS.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChartLoader> loader = c.make();
    loader->Init(c.source, loader->GetFontsSrc(src_), dest_, true, true);
    // Nothing is missing from the complete set, so the single name found below can come only from
    // the file removed in between.
    EXPECT_TRUE(loader->GetMissingSources().empty());
    const std::string kept = readFile(c.lacking);
    fs::remove(c.lacking);
    // Asked of the same loader again, so the answer has to come from the disk as it is now and not
    // from the first call.
    const std::vector<std::string> missing = loader->GetMissingSources();
    ASSERT_EQ(1u, missing.size());
    EXPECT_TRUE(
        boost::algorithm::iequals(c.lacking.filename().string(), fs::path(missing[0]).filename().string()));
    writeFile(c.lacking, kept);
  }
}

uint64_t freeOn(const fs::path& folder) {
  struct statvfs st {};
  EXPECT_EQ(0, statvfs(folder.c_str(), &st));
  // f_bavail counts blocks of f_frsize bytes that an ordinary user may still take. The cast comes
  // first so that the product is worked out in 64 bits.
  return uint64_t(st.f_bavail) * st.f_frsize;
}

// Prepares sources for every layout, including a generated Honeywell set with two coverages, so
// that the tests below can load each of them onto a mounted exFAT image.
class OnMedium : public Qs2Set {
 protected:
  void SetUp() override {
    Qs2Set::SetUp();
    // The raster loader's four zero lines take 64 bytes, so 4090 becomes 4154 and passes a
    // 4096-byte unit.
    writeFile(src_ / "crcfiles.txt", std::string(4090, 'c'));
    for (int i = 0; i < 40; ++i) writeFile(src_ / "Fonts" / ("extra" + std::to_string(i) + ".jtf"), "x");
    mx20_ = dir_ / "mx20";
    for (const char* const* n = GarminMX20Loader::s_mx20_root_files; *n; ++n)
      writeFile(mx20_ / *n, contentOf(*n));
    for (const char* const* n = GarminMX20Loader::s_mx20_files; *n; ++n) writeFile(mx20_ / *n, contentOf(*n));
    honeywellDb_ = dir_ / "honeywell";
    chartgen::DbParams p;
    p.airports = 6;
    p.chartsPerAirport = 2;
    p.honeywellFiles = true;
    chartgen::GenerateChartDb(honeywellDb_, p);
    chartgen::GenerateHoneywellOem(dir_ / "honeywell-oem");
    honeywell_.unique_service_id = "H1";
    honeywell_.version = "202601.1";
    honeywell_.serial_number = "SERIAL-1";
    honeywell_.oem_dir = (dir_ / "honeywell-oem").string();
    for (const char* code : {"001AB00001", "002AC00005"}) {
      ChartCovInfo c;
      c.coverage_code = code;
      honeywell_.chart.coverages.push_back(c);
    }
  }
  // The Honeywell loader asks the device manager for the medium's root; none is known here.
  void knowNoDevices() {
    getdevices::Options o;
    o.media = std::make_shared<FolderMediaLayer>(dir_ / "no-media");
    // No background polling: the device manager should find nothing and do nothing on its own
    // while free space is being measured.
    o.startPolling = false;
    getdevices::Instance(o);
  }
  // The device manager is shared by the whole process. Left in place, it would carry this test's
  // temporary folder into the next test.
  void TearDown() override { getdevices::resetInstance(); }
  fs::path mx20_, honeywellDb_;
  SvcInfo honeywell_;
};

// What each layout's estimate says against what its load takes of a real medium, in the
// medium's units: every file and folder the load writes is counted. The fonts folder holds
// more than the fonts list names, as the folder copy writes them all, and the CRC list ends
// just short of a unit, so that the raster loader's zero lines take it into one more.
TEST_F(OnMedium, EachEstimateHoldsWhatTheLoadTakes) {
  PLUGINTEST_REQUIRE_FUSE();
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ChartLoader>(SvcInfo&)> make;
    fs::path src;  // empty: the chart database
    bool ifr, vfr;
  };
  const auto plain = [](SvcInfo& s) { return std::make_unique<ChartLoader>(s); };
  const auto honeywell = [this](bool standard, bool delta, const char* destinationDir) {
    // The destination folder is set when the loader is made and not when the table is built,
    // because the Honeywell cases share one honeywell_. Setting it earlier would leave all of them
    // with the last value.
    return [this, standard, delta, destinationDir](SvcInfo&) {
      honeywell_.destination_dir = destinationDir;
      return std::make_unique<HoneywellLoader>(honeywell_, standard, delta, false);
    };
  };
  const Case cases[] = {
      {"generic", plain, {}, true, true},
      {"generic, common set only", plain, {}, false, false},
      {"subscription table", [](SvcInfo& s) { return std::make_unique<Jit231Loader>(s); }, {}, true, false},
      {"G1000 family", [](SvcInfo& s) { return std::make_unique<GarminLoader>(s); }, {}, false, true},
      {"MX20", [](SvcInfo& s) { return std::make_unique<GarminMX20Loader>(s); }, mx20_, true, false},
      {"Universal Avionics", [](SvcInfo& s) { return std::make_unique<QS2ChartsLoader>(s); }, conv_, true,
       false},
      {"raster", [](SvcInfo& s) { return std::make_unique<Ras231Loader>(s, false); }, {}, true, true},
      {"raster, zero CRCs",
       [](SvcInfo& s) { return std::make_unique<Ras231Loader>(s, true); },
       {},
       false,
       false},
      // The packager's own files and the delta set's airport files are written besides the
      // copied sets; the delta set lies inside the destination or beside it.
      {"Honeywell", honeywell(true, false, ""), honeywellDb_, true, false},
      {"Honeywell with the delta set", honeywell(true, true, ""), honeywellDb_, true, false},
      {"Honeywell with the delta set beside", honeywell(true, true, "unit"), honeywellDb_, true, false},
  };
  knowNoDevices();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the medium, so it is destroyed after it: the image is unmounted and detached
    // before its folder is deleted.
    testsupport::TempDir at;
    ExfatMedium medium(at.path(), 8);
    std::unique_ptr<ChartLoader> loader = c.make(svc_);
    const fs::path src = c.src.empty() ? src_ : c.src;
    // This folder does not exist yet, so what it takes on the medium is part of what the estimate
    // has to cover.
    const fs::path dest = medium.root() / "unit";
    loader->Init(src, loader->GetFontsSrc(src_), dest, c.ifr, c.vfr);
    const uint64_t unit = PathUtil::AllocationUnit(medium.root());
    loader->SetAllocationUnit(unit);
    uint64_t freeable = 0;
    const uint64_t estimate = loader->GetRequiredFileSizeTotal(&freeable);
    // 0 means that the set was refused, and comparing it with the space taken would say nothing
    // about the estimate.
    ASSERT_NE(0u, estimate) << loader->GetErrorMsg();
    const uint64_t before = freeOn(medium.root());
    ChartLoader::FileList files;
    ASSERT_EQ(0, loader->Load(files)) << loader->GetErrorMsg();
    const uint64_t taken = before - freeOn(medium.root());
    // The estimate may be too high but not too low. The difference in the message is worked out
    // only on failure, when taken is the larger, so the unsigned subtraction does not wrap.
    EXPECT_GE(estimate, taken) << "unit " << unit << ": " << (taken - estimate) / unit << " units short";
  }
}

// A medium left with just the estimate free takes the load, whatever the load writes on the
// way: a flat pack copies each file into the root before it removes the one in its folder.
TEST_F(OnMedium, AHoneywellLoadFitsAMediumWithJustItsEstimateFree) {
  PLUGINTEST_REQUIRE_FUSE();
  const struct {
    const char* name;
    bool delta, flatPack;
  } cases[] = {{"with the delta set", true, false}, {"flat pack", false, true}};
  knowNoDevices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir at;
    ExfatMedium medium(at.path(), 8);
    HoneywellLoader loader(honeywell_, true, c.delta, c.flatPack);
    loader.Init(honeywellDb_, loader.GetFontsSrc(honeywellDb_),
                c.flatPack ? medium.root() : medium.root() / "unit", true, false);
    const uint64_t unit = PathUtil::AllocationUnit(medium.root());
    loader.SetAllocationUnit(unit);
    uint64_t freeable = 0;
    const uint64_t estimate = loader.GetRequiredFileSizeTotal(&freeable);
    ASSERT_NE(0u, estimate);
    // The estimate is taken first and the filler then uses up everything beyond it. With 1000
    // units free and an estimate of 300, the filler would get 700.
    writeFile(medium.root() / "filler", std::string(freeOn(medium.root()) - estimate, 'f'));
    // Confirms that the filler took exactly its size; a unit more or less would make the load
    // below prove something else.
    ASSERT_EQ(estimate, freeOn(medium.root()));
    ChartLoader::FileList files;
    // An exception becomes an ordinary failure under the case's name, and the next case still
    // runs.
    try {
      EXPECT_EQ(0, loader.Load(files));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
