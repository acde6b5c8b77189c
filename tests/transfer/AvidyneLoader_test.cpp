// The Avidyne loader onto a FUSE-mounted exFAT medium: the update file checked
// byte by byte with the tests' own parser and zlib, the size estimate, and the
// failures, which leave nothing of the load behind.
#include "AvidyneLoader.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "ChartGen.h"
#include "ChartGenAvi.h"
#include "ChartLoaders.h"
#include "ExfatMedium.h"
#include "FileHelpers.h"
#include "TempDir.h"

namespace fs = boost::filesystem;

namespace {

// The unit's lists as it reads them, in order.
const std::vector<std::string> kFonts = {
    "sserife.jtf", "MONSPACB.JTF", "lssdef.tcl", "quorvane.tls", "quorvane.tfl", "FONT84.JTF", "FONT82.JTF",
    "FONT81.JTF",  "FONT80.JTF",   "FONT79.JTF", "font77.jtf",   "font76.jtf",   "font75.jtf", "font74.jtf",
    "font73.jtf",  "font71.jtf",   "FONT65.JTF", "FONT52.JTF",   "FONT43.JTF",   "FONT35.JTF", "FONT34.JTF",
    "FONT32.JTF",  "font27.jtf",   "font26.jtf", "font25.jtf",   "font24.jtf",   "font23.jtf", "font21.jtf",
    "FONT17.JTF",  "FONT16.JTF",   "FONT15.JTF", "FONT13.JTF",   "FONT12.JTF",   "FONT11.JTF", "font8.jtf",
    "font7.jtf",   "font6.jtf",    "font5.jtf",  "font4.jtf",    "font3.jtf",    "font2.jtf",  "font1.jtf",
    "CRYSN.JTF",   "ARIALN.JTF",   "ARIALBD.JTF"};
// The spelling matters: these strings become member names in the update file, while the source
// files are looked up in any case. The order matters too, since expectUpdateFile walks the list
// backwards.
const std::vector<std::string> kData = {
    "crcfiles.txt",  "charts.ini",  "coverags.dbf", "sbscrips.dbf", "quorvane.tfl", "quorvane.tls",
    "lssdef.tcl",    "Charts.bin",  "airports.dbf", "charts.dbf",   "notams.dbf",   "notams.dbt",
    "VFRCharts.bin", "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf",  "vfrntms.dbt"};
// The five files that make up the VFR set. Removing them together leaves a valid IFR set, removing
// just some of them leaves an incomplete one.
const std::vector<std::string> kVfr = {"vfrcharts.bin", "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf",
                                       "vfrntms.dbt"};
const std::string kBeginDate = "2460123";

// The entry of `folder` named `name` in any case; empty when there is none.
fs::path findCaseless(const fs::path& folder, const std::string& name) {
  // The error code keeps a missing folder from throwing: the loop then ends at once and the result
  // is an empty path. If two names differ in case alone, the first one the directory yields wins.
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (boost::algorithm::iequals(it->path().filename().string(), name)) return it->path();
  return {};
}

// Top level only, folders included, with names spelled as they are on disk. Comparing whole sets
// therefore also catches leftover part files.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (fs::directory_iterator it(folder), end; it != end; ++it) names.insert(it->path().filename().string());
  return names;
}

// An empty path, which is what findCaseless returns for an absent file, counts as zero, so sums
// over the name lists need no check of their own.
uint64_t sizeOf(const fs::path& p) { return p.empty() ? 0 : fs::file_size(p); }

// The allocation unit of the file system that holds the folder. The folder must exist, and
// allocated() divides by this value, so it must not be zero.
uint64_t unitOf(const fs::path& folder) {
  struct statvfs st {};
  EXPECT_EQ(statvfs(folder.c_str(), &st), 0);
  return st.f_frsize;
}

// Uses the blocks available to ordinary users, widened to 64 bits before the multiplication. The
// result is a multiple of the unit, which leaveFree depends on.
uint64_t freeOf(const fs::path& folder) {
  struct statvfs st {};
  EXPECT_EQ(statvfs(folder.c_str(), &st), 0);
  return uint64_t(st.f_bavail) * st.f_frsize;
}

// Rounds up to whole units. With a unit of 4096, 7 bytes take (7 + 4095) / 4096 * 4096 = 4096,
// 4097 bytes take 8192, and 0 bytes take 0.
uint64_t allocated(uint64_t bytes, uint64_t unit) { return (bytes + unit - 1) / unit * unit; }

// What the files of a folder take on its medium.
uint64_t allocatedIn(const fs::path& folder, const std::vector<std::string>& names) {
  // Each file is rounded before it is added, because two files cannot share a unit. Rounding the
  // sum instead would come out too low.
  uint64_t total = 0;
  for (const std::string& n : names) total += allocated(fs::file_size(folder / n), unitOf(folder));
  return total;
}

// A chart set with its fonts, the OEM data folder and the service record.
struct AvidyneSet {
  // Must stay the first member: members are initialised in declaration order, and src and oem are
  // built from this folder.
  testsupport::TempDir dir;
  chartgen::DbParams params;
  fs::path src, oem;
  std::string base, companion;
  SvcInfo svc;

  explicit AvidyneSet(bool upper = false) : src(dir / "db"), oem(dir / "oemdata") {
    params.airports = 8;
    params.chartsPerAirport = 2;
    params.memberBytes = 900;
    params.cutTables = true;
    params.layoutFiles = true;
    params.upperCaseNames = upper;
    params.beginDate = kBeginDate;
    chartgen::GenerateChartDb(src, params);
    if (upper) upperCaseFonts();
    // Both contents are kept in members so that the tests can compare the written bytes with them.
    // The base ends up as the untouched start of the update file, the companion as a file of its
    // own.
    base = "MZ" + testsupport::randomBytes(5000, 11);
    companion = "companion " + testsupport::randomBytes(300, 12);
    testsupport::writeFile(oem / "QuorExtractor.dat", base);
    testsupport::writeFile(oem / "AviUtil.dat", companion);
    svc.unique_service_id = "4711";
    svc.version = "2601";
    svc.user_name = "pilot";
    // The dashes do not reach the update file: versionText expects this serial number as CH12345.
    svc.serial_number = "CH-12-345";
    setCoverages(true, true);
  }
  void setCoverages(bool ifr, bool vfr) {
    // Clearing first lets a test choose other coverages after the constructor has set both.
    svc.chart.coverages.clear();
    if (ifr) svc.chart.coverages.push_back(coverage("USIFR1", false));
    if (vfr) svc.chart.coverages.push_back(coverage("USVFR6", true));
  }
  static ChartCovInfo coverage(const std::string& code, bool vfr) {
    ChartCovInfo c;
    c.coverage_code = code;
    c.is_vfr = vfr;
    return c;
  }
  // The fonts as a set from a platform that ignores case may hold them.
  void upperCaseFonts() {
    // The folder is renamed first, so the loop has to address the fonts under the new folder name.
    fs::rename(src / "Fonts", src / "FONTS");
    for (const std::string& n : chartgen::FontFiles())
      fs::rename(src / "FONTS" / n, src / "FONTS" / upper(n));
  }
  static std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char where char is signed.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }
  fs::path fonts() const { return src / (params.upperCaseNames ? "FONTS" : "Fonts"); }
  // Gives the path as spelled on disk, or an empty one if the file is absent. expectUpdateFile
  // uses the empty result to leave out data files that a case has removed.
  fs::path file(const std::string& name) const { return findCaseless(src, name); }
  // The bytes of every file the update packs and of the companion beside it.
  uint64_t packedBytes() const {
    // Sums uncompressed sizes, with absent files counting zero. Names such as lssdef.tcl stand in
    // both lists and count twice on purpose, once from the fonts folder and once from the chart
    // folder, since both copies are packed.
    uint64_t total = base.size() + companion.size();
    for (const std::string& n : kFonts) total += sizeOf(findCaseless(fonts(), n));
    for (const std::string& n : kData) total += sizeOf(file(n));
    return total;
  }
  // Chart files that deflate cannot shrink, as packs of scanned charts are.
  void incompressible(size_t bytes) {
    // Overwrites two files that must already exist, because file() finds them by looking. For 300
    // KiB the pair adds 300 + 150 = 450 KiB that deflate cannot reduce.
    testsupport::writeFile(file("Charts.bin"), testsupport::randomBytes(bytes, 21));
    testsupport::writeFile(file("quorvane.tfl"), testsupport::randomBytes(bytes / 2, 22));
  }
  void removeVfr() {
    for (const std::string& n : kVfr) fs::remove(file(n));
  }
  // Has to run before the estimate, the check for missing sources or the load, since it hands the
  // loader its source, fonts and destination.
  void init(ChartLoader& loader, const fs::path& dest) {
    loader.Init(src, loader.GetFontsSrc(src), dest, true, true);
  }
};

std::string versionText(const std::string& pack) {
  // Fields are separated by tabs and the text ends in one, so the begin date lies between the last
  // two tabs. GetQSDBBeginDateAvidyne has to get exactly that field back.
  return "CH12345\t016\tD:\\AviData\\Quorscope\\DATA\\" + pack + "\t" + kBeginDate + "\t";
}

// The update file checked against the set it was made from.
void expectUpdateFile(const AvidyneSet& set, const fs::path& file, const std::vector<std::string>& texts) {
  // The ASSERT macros return from this helper alone, so a calling test goes on after a failure
  // here, with the failure recorded.
  const std::string bytes = testsupport::readFile(file);
  chartgen::AviParsed parsed;
  std::string why;
  ASSERT_TRUE(chartgen::ParseAviUpdate(bytes, parsed, why)) << why;
  // The base executable must be the unchanged start of the file. The offset check further down
  // begins where it ends.
  ASSERT_EQ(bytes.compare(0, set.base.size(), set.base), 0);
  EXPECT_EQ(parsed.version, "1.00");
  struct Want {
    int type;
    const char* description;
    const char* target;
  };
  // The order is part of what is checked: the old and temporary folders are cleared before
  // anything is copied into the temporary one. Entries 1, 4 and 5 are also addressed by index
  // below, so a new row in between would shift them.
  const std::vector<Want> want = {{0, "CMax Data Update", ""},
                                  {4, "QuorscopeVersion", ""},
                                  {2, "Delete old files", "D:\\AviData\\Quorscope\\"},
                                  {2, "Delete temp files", "D:\\AviData\\QuorscopeTMP\\"},
                                  {1, "Copying CMax Data", "D:\\AviData\\QuorscopeTMP\\DATA\\"},
                                  {1, "Copying CMax Font", "D:\\AviData\\QuorscopeTMP\\Fonts\\"}};
  // Both the stored count and the entries really parsed must match before the loop may index them.
  ASSERT_EQ(parsed.count, want.size());
  ASSERT_EQ(parsed.entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(parsed.entries[i].type, want[i].type) << i;
    EXPECT_EQ(parsed.entries[i].description, want[i].description) << i;
    EXPECT_EQ(parsed.entries[i].target, want[i].target) << i;
  }
  EXPECT_EQ(parsed.entries[1].texts, texts);
  // One word goes with each text, 1 for the VFR pack and 0 otherwise, so a file with both texts
  // carries 0 and 1. Using at() turns a missing word into an exception instead of a read past the
  // end.
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(parsed.entries[1].vfrWords.at(i), texts[i].find("AviVFRCharts") != std::string::npos ? 1u : 0u);

  // Members: the data files present, then the fonts, each list last name first.
  struct Expected {
    std::string name;
    fs::path source;
    int flag;
  };
  std::vector<Expected> expected;
  // Walks backwards, so with a VFR set present the first member expected is \Charts\vfrntms.dbt. A
  // data file absent from the source is skipped and is not an error.
  for (auto it = kData.rbegin(); it != kData.rend(); ++it) {
    const fs::path found = set.file(*it);
    if (found.empty()) continue;
    // The member name comes from the list and not from the disk, so a source in upper case must
    // give the same names. The two chart packs also change folder and file name, for example
    // Charts.bin to \Extractor\AviCharts.bin.
    std::string name = "\\Charts\\" + *it;
    if (*it == "Charts.bin") name = "\\Extractor\\AviCharts.bin";
    if (*it == "VFRCharts.bin") name = "\\Extractor\\AviVFRCharts.bin";
    expected.push_back({name, found, 0});
  }
  // Marks where the data files end and the fonts begin, so that the sizes of entries 4 and 5 are
  // checked separately before they are joined.
  const size_t dataCount = expected.size();
  for (auto it = kFonts.rbegin(); it != kFonts.rend(); ++it)
    expected.push_back({"\\Fonts\\" + *it, findCaseless(set.fonts(), *it), 1});
  std::vector<chartgen::AviMember> members = parsed.entries[4].members;
  ASSERT_EQ(members.size(), dataCount);
  members.insert(members.end(), parsed.entries[5].members.begin(), parsed.entries[5].members.end());
  ASSERT_EQ(members.size(), expected.size());
  // Members must follow one another without gaps. The first starts where the base ends; if it
  // starts at 5002 and takes 400 compressed bytes, the next must start at 5402. After the last
  // one, the position must equal the start of the table.
  size_t at = set.base.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const chartgen::AviMember& m = members[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.flag, expected[i].flag);
    EXPECT_EQ(m.offset, at);
    // Fonts were added to the expected list without a check that they exist, so an absent one is
    // caught here, before its bytes are read.
    ASSERT_FALSE(expected[i].source.empty());
    // Guards the substr below. The conversion to size_t comes before the addition so that the sum
    // is not formed in a narrower type.
    ASSERT_LE(size_t(m.offset) + m.compressed, bytes.size());
    std::string inflated;
    EXPECT_TRUE(chartgen::Inflate(bytes.substr(m.offset, m.compressed), inflated));
    EXPECT_EQ(inflated, testsupport::readFile(expected[i].source));
    EXPECT_EQ(m.uncompressed, inflated.size());
    at = m.offset + m.compressed;
  }
  EXPECT_EQ(parsed.tableStart, at);
}

TEST(AvidyneLoaderOnMedium, WritesTheUpdateFileAndItsCompanionIntoTheMediumsRoot) {
  PLUGINTEST_REQUIRE_FUSE();
  struct Case {
    const char* what;
    // Coverages and files vary independently, because a version text needs both. VFR coverages
    // without VFR files give no text at all, and VFR coverages over both sets give just the VFR
    // text, although the IFR files are still packed.
    bool upper, ifrCoverage, vfrCoverage, vfrFiles;
    std::vector<std::string> texts;  // as a reader of the file meets them
    std::string beginDate;
  };
  const Case cases[] = {
      {"IFR and VFR",
       false,
       true,
       true,
       true,
       {versionText("AviCharts.bin"), versionText("AviVFRCharts.bin")},
       kBeginDate},
      {"IFR only", false, true, false, false, {versionText("AviCharts.bin")}, kBeginDate},
      {"VFR coverages over an IFR pack", false, false, true, false, {}, ""},
      {"VFR only", false, false, true, true, {versionText("AviVFRCharts.bin")}, kBeginDate},
      {"upper-case names",
       true,
       true,
       true,
       true,
       {versionText("AviCharts.bin"), versionText("AviVFRCharts.bin")},
       kBeginDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvidyneSet set(c.upper);
    set.setCoverages(c.ifrCoverage, c.vfrCoverage);
    if (!c.vfrFiles) set.removeVfr();
    ExfatMedium medium(set.dir.path(), 8);
    testsupport::writeFile(medium.root() / "keep.txt", "other data");
    // A successful load has to remove this file, whatever the case of its name: the listing
    // expected below no longer holds it.
    testsupport::writeFile(medium.root() / "aviPersist.DLL", "left by the unit");

    AvidyneLoader loader(set.svc, set.oem);
    set.init(loader, medium.root());
    // Starts at a value the loader would not produce, so that the zero below shows it was really
    // written. The unit's leftover file goes during the load but is not counted as freeable.
    uint64_t freeable = 99;
    const uint64_t required = loader.GetRequiredFileSizeTotal(&freeable);
    EXPECT_EQ(freeable, 0u);

    ChartLoader::FileList files;
    ASSERT_EQ(loader.Load(files), 0) << loader.GetErrorMsg();
    EXPECT_EQ(loader.GetErrorMsg(), "");
    ASSERT_EQ(files.size(), 2u);
    // The order of the reported files is fixed: the update file first, then its companion.
    EXPECT_EQ(files[0].fullPath, (medium.root() / "AviUtility.exe").string());
    EXPECT_EQ(files[1].fullPath, (medium.root() / "AviUtil.dat").string());
    EXPECT_EQ(listing(medium.root()), (std::set<std::string>{"AviUtil.dat", "AviUtility.exe", "keep.txt"}));
    EXPECT_EQ(testsupport::readFile(medium.root() / "AviUtil.dat"), set.companion);
    EXPECT_EQ(testsupport::readFile(medium.root() / "keep.txt"), "other data");
    // An upper bound of what the medium gives the load, and not far above the bytes packed.
    const uint64_t unit = unitOf(medium.root());
    // The lower bound compares what the two files really occupy, in whole units. The upper bound
    // allows 0.1 percent growth plus 100 bytes for each of the 45 + 17 listed names, 6200 bytes in
    // all, and three units on top, so a wildly generous estimate fails too.
    EXPECT_LE(allocatedIn(medium.root(), {"AviUtility.exe", "AviUtil.dat"}), required);
    EXPECT_LE(
        required,
        allocated(set.packedBytes() * 1001 / 1000 + 100 * (kFonts.size() + kData.size()), unit) + 3 * unit);
    expectUpdateFile(set, medium.root() / "AviUtility.exe", c.texts);
    EXPECT_EQ(AvidyneLoader::GetQSDBBeginDateAvidyne(medium.root() / "AviUtility.exe"), c.beginDate);
  }
}

// A load killed while it wrote beside the old files left them under its own reserved names:
// the next load takes those away (and counts them as room) before it writes, and nothing
// else: not another name, not a link of that name, not what a link leads to.
TEST(AvidyneLoader, StaleFilesOfAKilledLoadGoBeforeTheNextLoadWrites) {
  AvidyneSet set;
  const fs::path medium = set.dir / "medium", outside = set.dir / "outside.txt";
  testsupport::writeFile(outside, "not the medium's");
  // The reserved form is the target's name, a number and .part. Numbers of one and two digits are
  // both represented here.
  const std::vector<std::string> stale = {"AviUtility.exe.1.part", "AviUtility.exe.42.part",
                                          "AviUtil.dat.7.part"};
  for (const std::string& n : stale) testsupport::writeFile(medium / n, std::string(3000, 's'));
  // Near misses that must survive: a letter for the number, no number, three digits, another
  // file's name, something after .part, and a different case.
  const std::vector<std::string> others = {"AviUtility.exe.x.part",     "AviUtility.exe..part",
                                           "AviUtility.exe.123.part",   "notes.1.part",
                                           "AviUtility.exe.1.part.txt", "aviutil.dat.1.part"};
  for (const std::string& n : others) testsupport::writeFile(medium / n, "the user's");
  // A folder and a link whose names do fit the reserved form. Both must stay, so the name alone
  // does not decide; the entry has to be a regular file. This runs in an ordinary folder because
  // exFAT has no symbolic links.
  fs::create_directories(medium / "AviUtility.exe.2.part" / "inside");
  fs::create_symlink(outside, medium / "AviUtil.dat.3.part");

  AvidyneLoader loader(set.svc, set.oem);
  set.init(loader, medium);
  uint64_t freeable = 0;
  ASSERT_NE(loader.GetRequiredFileSizeTotal(&freeable), 0u);
  // Three stale files of 3000 bytes count as the units they occupy, 3 * 4096 = 12288 with a
  // 4096-byte unit. The folder and the link add nothing.
  EXPECT_EQ(freeable, 3 * allocated(3000, unitOf(medium)));
  ChartLoader::FileList files;
  ASSERT_EQ(loader.Load(files), 0) << loader.GetErrorMsg();

  std::set<std::string> want(others.begin(), others.end());
  want.insert({"AviUtility.exe", "AviUtil.dat", "AviUtility.exe.2.part", "AviUtil.dat.3.part"});
  EXPECT_EQ(listing(medium), want);
  for (const std::string& n : others) EXPECT_EQ(testsupport::readFile(medium / n), "the user's") << n;
  EXPECT_TRUE(fs::is_directory(medium / "AviUtility.exe.2.part" / "inside"));
  EXPECT_TRUE(fs::is_symlink(medium / "AviUtil.dat.3.part"));
  EXPECT_EQ(testsupport::readFile(outside), "not the medium's");
}

TEST(AvidyneLoader, SizeEstimateNeedsWholeSetsAndFindsNamesInAnyCase) {
  struct Case {
    const char* what;
    bool upper;
    std::vector<std::string> remove;  // names in the source, "Fonts/" for the fonts folder
    // Kept apart from the error text because a missing subscription table gives a zero estimate
    // with an empty message.
    bool expectZero;
    const char* error;
  };
  // One whole chart set is enough, but a set that has been begun must be whole: without any VFR
  // file the estimate stands, without the VFR pack alone it is zero. A single missing font does
  // not zero the estimate, although the load itself fails on it.
  const Case cases[] = {
      {"complete", false, {}, false, ""},
      {"complete in upper case", true, {}, false, ""},
      {"no VFR set", false, kVfr, false, ""},
      {"one font missing", false, {"Fonts/font7.jtf"}, false, ""},
      {"notams.dbt missing", false, {"notams.dbt"}, true, "Missing required file(s)"},
      {"VFR pack alone missing", false, {"vfrcharts.bin"}, true, "Missing required file(s)"},
      {"neither set",
       false,
       {"charts.bin", "airports.dbf", "charts.dbf", "notams.dbf", "notams.dbt", "vfrcharts.bin",
        "vfrapts.dbf", "vfrchrts.dbf", "vfrntms.dbf", "vfrntms.dbt"},
       true,
       "Missing required file(s)"},
      {"no fonts", false, {"Fonts"}, true, "Missing required file(s)"},
      {"subscription table missing", false, {"sbscrips.dbf"}, true, ""},
  };
  // Set by the first row, which must therefore stay the complete set. The later estimates are
  // measured against it as an upper limit.
  uint64_t complete = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvidyneSet set(c.upper);
    for (const std::string& n : c.remove) {
      // A bare "Fonts" means the whole folder, "Fonts/font7.jtf" loses its six-character prefix
      // and is sought among the fonts, and any other name is sought in the chart folder.
      const fs::path found = n == "Fonts"                ? set.fonts()
                             : n.rfind("Fonts/", 0) == 0 ? findCaseless(set.fonts(), n.substr(6))
                                                         : set.file(n);
      // Without this a misspelled name would remove nothing and the case would test a complete
      // set.
      ASSERT_TRUE(fs::exists(found)) << n;
      fs::remove_all(found);
    }
    AvidyneLoader loader(set.svc, set.oem);
    // The destination is not created, so the estimate has to include one unit for the folder, as
    // checked below.
    set.init(loader, set.dir / "dest");
    uint64_t freeable = 5;
    const uint64_t required = loader.GetRequiredFileSizeTotal(&freeable);
    EXPECT_EQ(loader.GetErrorMsg(), c.error);
    if (c.expectZero) {
      EXPECT_EQ(required, 0u);
      continue;
    }
    // Every packed file counts, those of the chart folder that are no chart
    // file too, and so does the folder the writer is still to make.
    EXPECT_GE(required, set.packedBytes() + unitOf(set.dir.path()));
    EXPECT_EQ(freeable, 0u);
    if (complete == 0) complete = required;
    EXPECT_LE(required, complete);
  }
  // What the load replaces counts as freeable, in the units it takes; a null
  // pointer computes nothing.
  AvidyneSet set;
  // Files of 100 and 7 bytes each occupy one unit, so the freeable room is two units and not 107
  // bytes.
  testsupport::writeFile(set.dir / "dest" / "AviUtility.exe", std::string(100, 'u'));
  testsupport::writeFile(set.dir / "dest" / "AviUtil.dat", std::string(7, 'c'));
  AvidyneLoader loader(set.svc, set.oem);
  set.init(loader, set.dir / "dest");
  uint64_t freeable = 0;
  EXPECT_LE(loader.GetRequiredFileSizeTotal(&freeable), complete);
  EXPECT_EQ(freeable, 2 * unitOf(set.dir / "dest"));
  EXPECT_EQ(loader.GetRequiredFileSizeTotal(nullptr), 0u);
}

// Fills the medium but for `left` bytes.
void fillMedium(const fs::path& root, uint64_t left) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(root.c_str(), &st), 0);
  const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;
  // The subtraction below is unsigned and would wrap to a huge length if less than the wanted rest
  // were free.
  ASSERT_GT(free, left);
  testsupport::writeFile(root / "filler.bin", std::string(free - left, 'f'));
}

TEST(AvidyneLoaderOnMedium, AFailedLoadLeavesNothingOfItsOwnAndKeepsTheRest) {
  PLUGINTEST_REQUIRE_FUSE();
  enum Fault { NoBase, NoCompanion, NoFont, CompanionBlocked, MediumFull };
  struct Case {
    const char* what;
    Fault fault;
    int result;
    const char* error;
  };
  // The result code tells where the load stopped: 3 for a missing OEM file or a companion that
  // cannot be written, 8 when the update file itself cannot be completed. The text for the user is
  // the same for both kinds of write failure.
  const Case cases[] = {
      {"base executable missing", NoBase, 3, "Missing required oemdata file"},
      {"companion missing", NoCompanion, 3, "Missing required oemdata file"},
      {"a font missing", NoFont, 8, "Failed to write chart file"},
      {"companion cannot be written", CompanionBlocked, 3, "Failed to write chart file"},
      {"medium full", MediumFull, 8, "Failed to write chart file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvidyneSet set;
    ExfatMedium medium(set.dir.path(), 8);
    testsupport::writeFile(medium.root() / "keep.txt", "other data");
    // What may remain after the failure. A fault that puts something on the medium itself adds its
    // name here.
    std::set<std::string> kept = {"keep.txt"};
    if (c.fault == NoBase) fs::remove(set.oem / "QuorExtractor.dat");
    if (c.fault == NoCompanion) fs::remove(set.oem / "AviUtil.dat");
    if (c.fault == NoFont) fs::remove(findCaseless(set.fonts(), "font7.jtf"));
    if (c.fault == CompanionBlocked) {
      // A folder with content cannot be replaced by renaming a file over it, so the update file
      // can be written but the companion cannot take its place.
      fs::create_directories(medium.root() / "AviUtil.dat" / "inside");
      kept.insert("AviUtil.dat");
    }
    if (c.fault == MediumFull) {
      // Leaves 24 KiB, enough for the base executable but not for the whole load, so the failure
      // comes while members are being written.
      fillMedium(medium.root(), 24 * 1024);
      kept.insert("filler.bin");
    }
    AvidyneLoader loader(set.svc, set.oem);
    set.init(loader, medium.root());
    ChartLoader::FileList files;
    EXPECT_EQ(loader.Load(files), c.result);
    EXPECT_EQ(loader.GetErrorMsg(), c.error);
    EXPECT_TRUE(files.empty());
    // Clean-up must not go as far as the medium's root, and the listing below would throw without
    // it.
    ASSERT_TRUE(fs::is_directory(medium.root()));
    EXPECT_EQ(listing(medium.root()), kept);
    EXPECT_EQ(testsupport::readFile(medium.root() / "keep.txt"), "other data");
    if (c.fault == CompanionBlocked) {
      EXPECT_TRUE(fs::is_directory(medium.root() / "AviUtil.dat" / "inside"));
    }
  }
}

// Fills the medium until exactly `left` bytes are free.
void leaveFree(const fs::path& root, uint64_t left) {
  // Writing a filler can itself use room for the directory, so the free space is read again for up
  // to three passes. A pass can only lower it: the wanted rest must be a whole number of units and
  // no more than is free at the start, or the final check fails.
  for (int i = 0; i < 3 && freeOf(root) > left; ++i)
    testsupport::writeFile(root / ("filler" + std::to_string(i)), std::string(freeOf(root) - left, 'f'));
  ASSERT_EQ(freeOf(root), left);
}

// Large and random, so that even a partial overwrite of the old update shows when it is compared.
const std::string kOldUpdate = testsupport::randomBytes(400 * 1024, 31);

// The estimate is all the room the load gets: with the old update there it is
// replaced in place, without it the new one is written beside and renamed.
TEST(AvidyneLoaderOnMedium, AMediumWithJustTheEstimatesRoomTakesTheLoad) {
  PLUGINTEST_REQUIRE_FUSE();
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "over the old update" : "onto a medium without one");
    AvidyneSet set;
    // Deflate would shrink ordinary test data and leave slack that hides an estimate that is too
    // low. With random data the load needs nearly all of it.
    set.incompressible(300 * 1024);
    ExfatMedium medium(set.dir.path(), 8);
    if (old) {
      testsupport::writeFile(medium.root() / "AviUtility.exe", kOldUpdate);
      testsupport::writeFile(medium.root() / "AviUtil.dat", "old companion");
    }
    AvidyneLoader loader(set.svc, set.oem);
    set.init(loader, medium.root());
    uint64_t freeable = 0;
    const uint64_t required = loader.GetRequiredFileSizeTotal(&freeable);
    // The old files still occupy the freeable part, so that much less has to be free. With 480 KiB
    // required and 404 KiB freeable, 76 KiB are left. The comparison keeps the unsigned difference
    // from wrapping.
    leaveFree(medium.root(), required > freeable ? required - freeable : 0);

    ChartLoader::FileList files;
    ASSERT_EQ(loader.Load(files), 0) << loader.GetErrorMsg();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(testsupport::readFile(medium.root() / "AviUtil.dat"), set.companion);
    expectUpdateFile(set, medium.root() / "AviUtility.exe",
                     {versionText("AviCharts.bin"), versionText("AviVFRCharts.bin")});
    std::set<std::string> names = listing(medium.root());
    // These are the names leaveFree can produce in its three passes; how many of them exist
    // depends on the medium.
    for (const char* filler : {"filler0", "filler1", "filler2"}) names.erase(filler);
    EXPECT_EQ(names, (std::set<std::string>{"AviUtil.dat", "AviUtility.exe"}));
  }
}

// With room for the new files beside the old ones, a load that fails after
// its checks leaves the unit's old update and companion as they were.
TEST(AvidyneLoaderOnMedium, WithRoomBesideAFailedLoadKeepsTheOldUpdate) {
  PLUGINTEST_REQUIRE_FUSE();
  enum Fault { None, FontUnreadable, CompanionBlocked };
  struct Case {
    const char* what;
    Fault fault;
    int result;
  };
  const Case cases[] = {
      {"no fault", None, 0},
      {"a font that is no file", FontUnreadable, 8},
      {"the companion's place taken by a folder", CompanionBlocked, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvidyneSet set;
    ExfatMedium medium(set.dir.path(), 8);
    testsupport::writeFile(medium.root() / "AviUtility.exe", kOldUpdate);
    // Tells the two outcomes apart: a successful load removes this file, a failed one must leave
    // it with its content.
    testsupport::writeFile(medium.root() / "AviPersist.dll", "the unit's");
    std::set<std::string> names = {"AviUtil.dat", "AviUtility.exe", "AviPersist.dll"};
    if (c.fault == CompanionBlocked)
      fs::create_directories(medium.root() / "AviUtil.dat" / "inside");
    else
      testsupport::writeFile(medium.root() / "AviUtil.dat", "old companion");
    if (c.fault == FontUnreadable) {
      const fs::path font = findCaseless(set.fonts(), "font7.jtf");
      // A folder takes the font's name, so a lookup by name still finds it but it cannot be read
      // as a file. The load therefore fails while packing and not for want of a source.
      fs::remove(font);
      fs::create_directories(font);
    }
    AvidyneLoader loader(set.svc, set.oem);
    set.init(loader, medium.root());
    ChartLoader::FileList files;
    EXPECT_EQ(loader.Load(files), c.result) << loader.GetErrorMsg();
    if (c.result == 0) {
      names.erase("AviPersist.dll");
      expectUpdateFile(set, medium.root() / "AviUtility.exe",
                       {versionText("AviCharts.bin"), versionText("AviVFRCharts.bin")});
      EXPECT_EQ(testsupport::readFile(medium.root() / "AviUtil.dat"), set.companion);
    } else {
      EXPECT_TRUE(files.empty());
      // Compared inside EXPECT_TRUE so that a failure does not print two 400 KiB strings of random
      // bytes.
      EXPECT_TRUE(testsupport::readFile(medium.root() / "AviUtility.exe") == kOldUpdate)
          << "the old update stays";
      EXPECT_EQ(testsupport::readFile(medium.root() / "AviPersist.dll"), "the unit's");
      // In the blocked case the name belongs to a folder, which has no old content to compare.
      if (c.fault != CompanionBlocked) {
        EXPECT_EQ(testsupport::readFile(medium.root() / "AviUtil.dat"), "old companion");
      }
    }
    EXPECT_EQ(listing(medium.root()), names);
  }
}

TEST(AvidyneLoader, NamesWhatItLacksBeforeTheMediumChanges) {
  struct Case {
    const char* what;
    std::vector<std::string> remove;  // in the source, "Fonts/" for a font, "oem/" for an OEM file
    // Spelled as the loader lists them, not as they were removed: taking away vfrcharts.bin must
    // be reported as VFRCharts.bin.
    std::set<std::string> missing;    // file names
  };
  const std::vector<std::string> ifr = {"charts.bin", "airports.dbf", "charts.dbf", "notams.dbf",
                                        "notams.dbt"};
  // With both sets gone just the IFR files are expected to be named, since either set alone would
  // do and the VFR one is optional beside it.
  std::vector<std::string> neither = ifr;
  neither.insert(neither.end(), kVfr.begin(), kVfr.end());
  const Case cases[] = {
      {"complete", {}, {}},
      {"no VFR set", kVfr, {}},
      {"no IFR set", ifr, {}},
      {"a font", {"Fonts/font7.jtf"}, {"font7.jtf"}},
      {"part of the IFR set", {"notams.dbt"}, {"notams.dbt"}},
      {"part of the VFR set", {"vfrcharts.bin", "vfrntms.dbt"}, {"VFRCharts.bin", "vfrntms.dbt"}},
      {"neither set", neither, {"Charts.bin", "airports.dbf", "charts.dbf", "notams.dbf", "notams.dbt"}},
      {"the subscription table", {"sbscrips.dbf"}, {"sbscrips.dbf"}},
      {"the base executable", {"oem/QuorExtractor.dat"}, {"QuorExtractor.dat"}},
      {"the companion", {"oem/AviUtil.dat"}, {"AviUtil.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AvidyneSet set;
    for (const std::string& n : c.remove) {
      if (n.rfind("Fonts/", 0) == 0)
        fs::remove(findCaseless(set.fonts(), n.substr(6)));
      else if (n.rfind("oem/", 0) == 0)
        fs::remove(set.oem / n.substr(4));
      else
        fs::remove(set.file(n));
    }
    AvidyneLoader loader(set.svc, set.oem);
    set.init(loader, set.dir / "dest");
    std::set<std::string> missing;
    // Paths are reduced to file names and gathered in a set, so neither the folder nor the order
    // of the report is checked.
    for (const std::string& p : loader.GetMissingSources()) missing.insert(fs::path(p).filename().string());
    EXPECT_EQ(missing, c.missing);
  }
}

// The installation may hold its OEM files in another case: what the checks
// find, the load reads.
TEST(AvidyneLoader, ReadsTheOemFilesItsChecksFindInAnyCase) {
  struct Case {
    const char* base;
    const char* companion;
  };
  const Case cases[] = {{"QuorExtractor.dat", "AviUtil.dat"},
                        {"quorextractor.dat", "aviutil.dat"},
                        {"QUOREXTRACTOR.DAT", "AVIUTIL.DAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    AvidyneSet set;
    // In the first case the old and new names are equal, and the rename changes nothing.
    fs::rename(set.oem / "QuorExtractor.dat", set.oem / c.base);
    fs::rename(set.oem / "AviUtil.dat", set.oem / c.companion);
    fs::create_directories(set.dir / "dest");
    AvidyneLoader loader(set.svc, set.oem);
    set.init(loader, set.dir / "dest");
    // The check and the load must resolve names alike: an empty list here followed by a failing
    // load would mean that just one of them ignores case.
    EXPECT_TRUE(loader.GetMissingSources().empty());
    ChartLoader::FileList files;
    ASSERT_EQ(loader.Load(files), 0) << loader.GetErrorMsg();
    // The written names keep their fixed spelling however the OEM files are spelled.
    EXPECT_EQ(listing(set.dir / "dest"), (std::set<std::string>{"AviUtil.dat", "AviUtility.exe"}));
    EXPECT_EQ(
        testsupport::readFile(set.dir / "dest" / "AviUtility.exe").compare(0, set.base.size(), set.base), 0);
    EXPECT_EQ(testsupport::readFile(set.dir / "dest" / "AviUtil.dat"), set.companion);
  }
}

TEST(AvidyneLoader, TheLoaderTableHandsItTheServicesOemDataFolder) {
  AvidyneSet set;
  // Has to be set before makeChartLoader is called, because the loader gets its OEM folder through
  // this service record.
  set.svc.oem_dir = set.oem.string();
  const auto loader = makeChartLoader([](const std::string& p) { return p == "oem_avidyne"; }, set.svc);
  ASSERT_TRUE(loader);
  fs::create_directories(set.dir / "dest");  // the writer's staging folder
  set.init(*loader, set.dir / "dest");
  ChartLoader::FileList files;
  ASSERT_EQ(loader->Load(files), 0) << loader->GetErrorMsg();
  EXPECT_EQ(testsupport::readFile(set.dir / "dest" / "AviUtility.exe").compare(0, set.base.size(), set.base),
            0);
  EXPECT_EQ(testsupport::readFile(set.dir / "dest" / "AviUtil.dat"), set.companion);

  // A second loader is made from the changed record. Its failure shows that the folder really
  // comes from the service and not from a fixed place.
  set.svc.oem_dir = (set.dir / "elsewhere").string();
  const auto other = makeChartLoader([](const std::string& p) { return p == "oem_avidyne"; }, set.svc);
  set.init(*other, set.dir / "dest2");
  EXPECT_EQ(other->Load(files), 3);
  EXPECT_EQ(other->GetErrorMsg(), "Missing required oemdata file");
}

TEST(AvidyneLoader, BeginDateOfAnUpdateFileComesFromItsFirstVersionText) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // of a version entry; none: no version entry
    bool versionEntry;
    std::string want;
  };
  // The date is read as the field between tabs at the end of the first text, so
  // "S\t016\tifr\t2460001\t" gives 2460001 even when a VFR text with another date follows. A text
  // with fewer than two tabs has no such field and gives an empty string.
  const Case cases[] = {
      {"IFR and VFR", {"S\t016\tifr\t2460001\t", "S\t016\tvfr\t2460002\t"}, true, "2460001"},
      {"VFR only", {"S\t016\tvfr\t2460002\t"}, true, "2460002"},
      {"no texts", {}, true, ""},
      {"no version entry", {}, false, ""},
      {"text without a tab", {"2460001"}, true, ""},
      {"one tab only", {"2460001\t"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<chartgen::AviEntry> entries(2);
    entries[0].type = 0;
    // Type 4 marks the version entry. Type 2, a deletion entry in the real update files, stands in
    // its place when the case wants none.
    entries[1].type = c.versionEntry ? 4 : 2;
    entries[1].texts = c.texts;
    testsupport::writeFile(dir / "u.exe", chartgen::AviUpdateBytes("base", entries));
    EXPECT_EQ(AvidyneLoader::GetQSDBBeginDateAvidyne(dir / "u.exe"), c.want);
  }
  // A file without an update table and a path that does not exist both give an empty date, without
  // an exception.
  testsupport::writeFile(dir / "plain.exe", std::string(100, 'x'));
  EXPECT_EQ(AvidyneLoader::GetQSDBBeginDateAvidyne(dir / "plain.exe"), "");
  EXPECT_EQ(AvidyneLoader::GetQSDBBeginDateAvidyne(dir / "missing.exe"), "");
}

}  // namespace
