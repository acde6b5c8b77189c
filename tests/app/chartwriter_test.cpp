// Chart lines transferred onto folder-backed volumes through the program's
// bindings: the loader's layout, the checks before the erase, the report and
// the medium's metadata file.
#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Bindings.h"
#include "ChartGen.h"
#include "ChartWriter.h"
#include "LineupNeighbours.h"
#include "ManagerFixture.h"
#include "MergeSetLock.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "UniqueFd.h"
#include "User.h"
#include "strutil.h"
#include "wispconfig.h"

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Row = std::map<std::string, std::string>;

const std::vector<std::string>& kCommon = chartgen::GenericLayout().common;
const std::vector<std::string>& kIfr = chartgen::GenericLayout().ifr;
const std::vector<std::string>& kVfr = chartgen::GenericLayout().vfr;

class ChartTransfer : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    wispconfig().setValue("kel.WriteDir", dir_.str(), "", false);
    wispconfig().setValue("kel.chartreport_all", "1", "", false);
    writeFile(
        dir_ / "htdocsrw" / "reports" / "scripts" / "chartsrpt.stache",
        "<p>{{tail}} {{filterson}} {{subsetted_excluded_airports}}</p>"
        "<i>{{subsetted_dataset_size}} {{subscription_airports_total}}/{{subsetted_included_airports}}</i>"
        "<table>{{#yesairports}}x{{/yesairports}}</table><table>{{#noairports}}x{{/noairports}}</table>");
    params_.cutTables = true;
    params_.layoutFiles = true;
  }
  void TearDown() override { LineupNeighbours::bind(nullptr); }

  // The chart line C8 of customer C1 (an IFR and a VFR coverage of subscription
  // `serial_`), its chart database in the line's merge folder.
  boost::shared_ptr<ServiceLine> chartLine(VolumeStats st = FolderMediaLayer::fat32(), const Row& cols = {}) {
    getdevices::Instance(options_);
    vol_ = media_->mount("CHARTS", st);
    getdevices::Instance()->pollCycle();
    bindNeighbours();
    src_ = fs::path(ActiveUserList::instance()->getUpdateDirectory()) /
           (serial_.empty() || serial_.find('/') != std::string::npos ? "SN1" : serial_);
    db_ = chartgen::GenerateChartDb(src_, params_);
    for (const char* code : {"001AB00001", "003AD00006"}) {
      Row row = {{"category", "8"},
                 {"serial_number", serial_},
                 {"filename", std::string(code) + "_2011.zip"},
                 {"service_code", std::string("SC-") + code},
                 {"avionics_desc", "KSN 770"},
                 {"oracle_aircraft_tail_number", "N123"},
                 {"oracle_aircraft_model", "PC12"}};
      for (const auto& c : cols) row[c.first] = c.second;
      addService("C8", "2011", row);
    }
    for (const auto& p : processes_) addProcess("C8", "2011", p);
    ActiveUserList::instance()->addUser("C1", "pilot", "h");
    auto line = ActiveUserList::instance()->getUser("pilot")->getService("C8_2011");
    EXPECT_TRUE(line);
    return line;
  }
  // programStart, then the transfer job as the transfer thread runs it.
  void transfer(ServiceLine& line, const std::string& keptAirports = "") {
    const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
    ASSERT_EQ("", line.programStart(fatId(vol_), counter, keptAirports));
    ServiceLine::m_processQueue.removeService(line.shared_from_this());
    line.program();
  }
  // The source file of a listed name, whatever its case there.
  std::string sourceOf(const std::string& name) const {
    return readFile(src_ / chartgen::FileName(params_, name));
  }
  fs::path medium() const { return fs::path(vol_); }
  fs::path work() const { return fs::path(ActiveUserList::instance()->getTempDirectory()) / src_.filename(); }
  std::string failureOf(ServiceLine& line, const std::string& text) const {
    return "Transferring error [" + line.toString() + "] [" + text + "]";
  }

  chartgen::DbParams params_;
  chartgen::ChartDb db_;
  fs::path src_;
  std::string serial_ = "SN1";
  std::vector<std::string> processes_ = {"oem_metadata"};
  std::string vol_;
};

struct LayoutCase {
  const char* name;
  std::vector<std::string> processes;
  bool upperCase;  // the database's tables in upper case
  bool vfr;        // the VFR set goes on the medium
  bool sbscrips;   // and the subscription table
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ChartLayout : public ChartTransfer, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ChartLayout, TheSetGoesOnTheMediumFileByFileAndIntoItsRecord) {
  const LayoutCase& c = GetParam();
  params_.upperCaseNames = c.upperCase;
  for (const auto& p : c.processes) processes_.push_back(p);
  auto line = chartLine();
  writeFile(work() / "stale" / "left.bin", "from an interrupted run");
  transfer(*line);
  ASSERT_TRUE(logHas("Transferring successful")) << logText();

  for (const std::string& font : chartgen::FontFiles())
    EXPECT_EQ(readFile(src_ / "Fonts" / font), readFile(medium() / "Fonts" / font)) << font;
  std::vector<std::string> charts = kCommon;
  charts.insert(charts.end(), kIfr.begin(), kIfr.end());
  if (c.vfr) charts.insert(charts.end(), kVfr.begin(), kVfr.end());
  if (c.sbscrips) charts.push_back("sbscrips.dbf");
  for (const std::string& name : charts) {
    ASSERT_TRUE(fs::exists(medium() / "Charts" / name)) << name;
    if (c.vfr) {
      EXPECT_EQ(sourceOf(name), readFile(medium() / "Charts" / name)) << name;
    }
  }
  if (!c.vfr) {
    for (const std::string& name : kVfr) EXPECT_FALSE(fs::exists(medium() / "Charts" / name)) << name;
    // The IFR set holds the VFR charts now.
    EXPECT_GT(fs::file_size(medium() / "Charts" / "charts.bin"), sourceOf("charts.bin").size());
  }
  EXPECT_EQ(c.sbscrips, fs::exists(medium() / "Charts" / "sbscrips.dbf"));
  size_t entries = 0;
  for (fs::recursive_directory_iterator it(medium()), end; it != end; ++it)
    entries += fs::is_regular_file(*it);
  EXPECT_EQ(chartgen::FontFiles().size() + charts.size() + 1, entries) << "only the layout and the .kel";

  const std::string kel = readFile(medium() / ".kel");
  EXPECT_NE(std::string::npos, kel.find("C8_2011"));
  for (const char* file : {"Charts/charts.bin", "Charts/coverags.dbf", "Fonts/font84.jtf"})
    EXPECT_NE(std::string::npos, kel.find(file)) << file;
  EXPECT_TRUE(line->writtenFiles().empty()) << "the list went into the record";
  EXPECT_FALSE(fs::exists(work()));

  const std::string report = readFile(dir_ / "htdocsrw" / "reports" / "C8.html");
  EXPECT_NE(std::string::npos, report.find("<p>N123-PC12 no 0</p>")) << report;
  if (c.vfr) {
    // The set as it was loaded is the subscription's own.
    std::set<std::string> all(db_.airports.begin(), db_.airports.end());
    all.insert(db_.vfrAirports.begin(), db_.vfrAirports.end());
    const std::string airports = std::to_string(all.size());
    EXPECT_NE(std::string::npos,
              report.find("<i>" + strutil::bytesToString(PathUtil::DirectorySize(src_, false)) + " " +
                          airports + "/" + airports + "</i>"))
        << report;
  }
  EXPECT_EQ("no", line->filterApplied());
  EXPECT_TRUE(
      logHas("Charts report successfully created<br><br><a class='reportLink' "
             "href='htdocsrw/reports/C8.html'  target='_blank'>  See N123-KSN 770 report<\\/a>"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChartLayout,
    ::testing::Values(LayoutCase{"Generic", {}, false, true, false},
                      LayoutCase{"SubscriptionTable", {"oem_load231"}, true, true, true},
                      LayoutCase{"VfrMergedIntoIfr", {"oem_merge_vfr_ifr"}, false, false, false}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  const char* text;
  std::function<void(Row&, std::string& serial, std::vector<std::string>& processes)> setUp;
  std::function<void(const fs::path& src)> damage = {};
  uint64_t freeBlocks = 500;
  // Links on the medium into a folder off it, before the old set is written.
  std::function<void(const fs::path& medium, const fs::path& outside)> onMedium = {};
};

// Every file below the folder with its content.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    if (fs::is_regular_file(it->symlink_status()))
      files[fs::relative(it->path(), folder).string()] = readFile(it->path());
  return files;
}

// The erase would take a link away rather than write through it: these cases keep the old set.
void withoutErase(Row&, std::string&, std::vector<std::string>& processes) {
  processes.erase(std::remove(processes.begin(), processes.end(), "oem_erase_old_dir"), processes.end());
}
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A Honeywell line with its installed OEM data and the given further processes.
std::function<void(Row&, std::string&, std::vector<std::string>&)> honeywell(std::vector<std::string> more) {
  return [more](Row&, std::string&, std::vector<std::string>& processes) {
    chartgen::GenerateHoneywellOem(fs::path(ActiveUserList::instance()->getUpdateDirectory()) / "oem" /
                                   "honeywell_2011");
    processes.push_back("oem_honeywell");
    processes.insert(processes.end(), more.begin(), more.end());
  };
}

const char* const kLinkRefused =
    "The medium holds a link where the charts go; links on a medium are not followed.";

class ChartRefusal : public ChartTransfer, public ::testing::WithParamInterface<RefusalCase> {};

// Every check comes before the erase: the medium keeps its old set and no
// record, and the user hears why.
TEST_P(ChartRefusal, LeavesTheOldSetAndEndsWithItsText) {
  const RefusalCase& c = GetParam();
  Row cols = {{"destination_dir", "avionics"}};
  processes_.push_back("oem_erase_old_dir");
  c.setUp(cols, serial_, processes_);
  VolumeStats st = FolderMediaLayer::fat32();
  st.freeBlocks = st.availBlocks = c.freeBlocks;
  const fs::path temp(ActiveUserList::instance()->getTempDirectory());
  writeFile(temp / "other" / "keep", "another job's");
  auto line = chartLine(st, cols);
  if (c.damage) c.damage(src_);
  const fs::path outside = dir_ / "outside";
  writeFile(outside / "keep", "not the medium's");
  if (c.onMedium) c.onMedium(medium(), outside);
  const fs::path old = medium() / "avionics" / "Charts";
  writeFile(old / "charts.bin", "old pack");
  const std::map<std::string, std::string> offTheMedium = treeOf(outside);
  transfer(*line);
  EXPECT_EQ(offTheMedium, treeOf(outside));
  EXPECT_TRUE(logHas(failureOf(*line, c.text))) << logText();
  EXPECT_TRUE(logHas("[EV_PROGRAM_ERROR]"));
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_EQ("old pack", readFile(old / "charts.bin"));
  EXPECT_FALSE(fs::exists(medium() / "Fonts"));
  EXPECT_FALSE(fs::exists(medium() / "avionics" / "Fonts"));
  EXPECT_FALSE(fs::exists(medium() / ".kel"));
  EXPECT_EQ("another job's", readFile(temp / "other" / "keep"));
  EXPECT_FALSE(fs::exists(work()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChartRefusal,
    ::testing::Values(
        RefusalCase{"MediumTooSmall", "Not enough free space on media.", [](auto&, auto&, auto&) {}, {}, 1},
        RefusalCase{"NoFontFiles", "Missing required source file(s).", [](auto&, auto&, auto&) {},
                    [](const fs::path& src) {
                      fs::remove_all(src / "Fonts");
                      writeFile(src / "Fonts" / "readme.txt", "no fonts here");
                    }},
        // The estimate counts only what exists: one chart file missing is caught before the erase.
        RefusalCase{"AChartFileMissing", "Missing required source file(s).", [](auto&, auto&, auto&) {},
                    [](const fs::path& src) {
                      for (fs::directory_iterator it(src), end; it != end; ++it)
                        if (boost::algorithm::iequals(it->path().filename().string(), "notams.dbt"))
                          fs::remove(it->path());
                    }},
        // A merge that ended half way, and whose set could not be removed.
        RefusalCase{"AnUnfinishedMerge", "Invalid transferring source.", [](auto&, auto&, auto&) {},
                    [](const fs::path& src) {
                      writeFile(src.parent_path() / ".unfinished-merges" / src.filename(), "");
                    }},
        RefusalCase{"NoFontsFolder", "Invalid transferring source.", [](auto&, auto&, auto&) {},
                    [](const fs::path& src) { fs::remove_all(src / "Fonts"); }},
        // The set has bytes; its fonts folder has none of its own.
        RefusalCase{"AnEmptyFontsFolder", "Invalid transferring source.", [](auto&, auto&, auto&) {},
                    [](const fs::path& src) {
                      fs::remove_all(src / "Fonts");
                      fs::create_directories(src / "Fonts" / "empty");
                      writeFile(src / "Fontsfile", "beside the fonts folder, not in it");
                    }},
        RefusalCase{"NoSerialNumber", "This chart service has no valid serial number.",
                    [](auto&, std::string& serial, auto&) { serial = ""; }},
        RefusalCase{"SerialNumberOutOfTheTempFolder", "This chart service has no valid serial number.",
                    [](auto&, std::string& serial, auto&) { serial = "../other"; }},
        RefusalCase{"DestinationOffTheMedium", "Invalid destination folder for this service.",
                    [](Row& cols, auto&, auto&) { cols["destination_dir"] = "../../up"; }},
        RefusalCase{"AvidyneE2WithoutItsOemPackage", "Missing required source file(s).",
                    [](auto&, auto&, std::vector<std::string>& p) { p.push_back("oem_avidyne_e2"); }},
        // What the copy with progress refuses is refused before the erase.
        RefusalCase{"AnEmptyChartPack", "Missing required source file(s).", [](auto&, auto&, auto&) {},
                    [](const fs::path& src) {
                      for (fs::directory_iterator it(src), end; it != end; ++it)
                        if (boost::algorithm::iequals(it->path().filename().string(), "charts.bin"))
                          writeFile(it->path(), "");
                    }},
        RefusalCase{"DestinationFolderIsALink",
                    kLinkRefused,
                    withoutErase,
                    {},
                    500,
                    [](const fs::path& medium, const fs::path& outside) {
                      fs::create_directory_symlink(outside, medium / "avionics");
                    }},
        RefusalCase{"ChartsFolderIsALink",
                    kLinkRefused,
                    withoutErase,
                    {},
                    500,
                    [](const fs::path& medium, const fs::path& outside) {
                      fs::create_directories(medium / "avionics");
                      fs::create_directory_symlink(outside, medium / "avionics" / "Charts");
                    }},
        RefusalCase{"AChartFileIsALink",
                    kLinkRefused,
                    withoutErase,
                    {},
                    500,
                    [](const fs::path& medium, const fs::path& outside) {
                      fs::create_directories(medium / "avionics" / "Charts");
                      fs::create_symlink(outside / "keep", medium / "avionics" / "Charts" / "charts.dbf");
                    }},
        // The delta set is written, and erased, beside the destination.
        RefusalCase{"HoneywellDeltaFolderIsALink",
                    kLinkRefused,
                    honeywell({"oem_honeywell_ddl"}),
                    {},
                    500,
                    [](const fs::path& medium, const fs::path& outside) {
                      fs::create_directory_symlink(outside, medium / "avionicsDDL");
                    }},
        // The loader's own refusal, heard before the erase.
        RefusalCase{"HoneywellFlatPackBelowTheRoot",
                    "Primus Elite transferring stopped. Service is mis-configured.",
                    honeywell({"oem_honeywell_elite_flatpack"})},
        // The erase would remove a folder off the medium.
        RefusalCase{"ErasedFolderBehindALink",
                    kLinkRefused,
                    [](Row& cols, auto&, auto&) { cols["destination_dir"] = "avionics/sub"; },
                    {},
                    500,
                    [](const fs::path& medium, const fs::path& outside) {
                      writeFile(outside / "sub" / "data", "off the medium");
                      fs::create_directory_symlink(outside, medium / "avionics");
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A merge of another version rewrote the set, or a refresh removed it, while
// the writer read it: the writer holds the set's turn until it is done.
TEST_F(ChartTransfer, TheWriterHoldsTheSetWhileItReadsIt) {
  auto line = chartLine();
  // A font's place on the medium as a pipe: the loader, copying that font, waits
  // there until the test drains it. The font is more than the pipe holds, so
  // its copy cannot end before the test has looked.
  const std::string font = chartgen::FontFiles().front();
  const fs::path placed = medium() / "Fonts" / font;
  fs::create_directories(placed.parent_path());
  ASSERT_EQ(0, ::mkfifo(placed.c_str(), 0600));
  UniqueFd drain(::open(placed.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(drain.valid());
  const int room = ::fcntl(drain.get(), F_GETPIPE_SZ);
  ASSERT_GT(room, 0);
  const std::string glyphs(2 * static_cast<size_t>(room) + 1, 'g');
  writeFile(src_ / "Fonts" / font, glyphs);
  // The report's template as a pipe: the writer, its medium loaded and its
  // report read from the set, waits there until the test feeds it.
  const fs::path stache = dir_ / "htdocsrw" / "reports" / "scripts" / "chartsrpt.stache";
  const std::string text = readFile(stache);
  fs::remove(stache);
  ASSERT_EQ(0, ::mkfifo(stache.c_str(), 0600));

  std::promise<void> fed;
  std::thread writer([&] {
    transfer(*line);
    // A writer that never reached a pipe must not leave the test waiting there.
    UniqueFd(::open(placed.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)).close();
    const UniqueFd reader(::open(stache.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    fed.get_future().wait();
  });
  pollfd loading = {drain.get(), POLLIN, 0};
  while (::poll(&loading, 1, -1) < 0 && errno == EINTR) {
  }
  const bool heldWhileLoading = !MergeSetLock(src_, std::try_to_lock).owns_lock();
  ::fcntl(drain.get(), F_SETFL, ::fcntl(drain.get(), F_GETFL) & ~O_NONBLOCK);
  std::string copied;
  char block[4096];
  for (ssize_t n; (n = ::read(drain.get(), block, sizeof block)) != 0;) {
    if (n > 0)
      copied.append(block, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  bool heldWhileReporting = false;
  {
    std::ofstream feed(stache.string());
    heldWhileReporting = !MergeSetLock(src_, std::try_to_lock).owns_lock();
    feed << text;
  }
  fed.set_value();
  writer.join();
  EXPECT_EQ(glyphs.size(), copied.size());
  EXPECT_TRUE(heldWhileLoading);
  EXPECT_TRUE(heldWhileReporting);
  EXPECT_TRUE(logHas("Transferring successful")) << logText();
  EXPECT_TRUE(MergeSetLock(src_, std::try_to_lock).owns_lock());
}

// The free-space check counts what the erase removes, but a file both erased
// and overwritten only once.
TEST_F(ChartTransfer, TheFreeSpaceCheckCountsTheEraseOnce) {
  const struct {
    const char* name;
    double oldShare;  // the old set's bytes as a share of what the load needs
    bool sameNames;   // the old set's files bear the layout's names
    bool fits;
  } cases[] = {
      // Beyond the files' units: the folders the load makes and their entries take some too.
      {"erase frees enough", 1.5, false, true},
      {"erase frees too little", 0.5, false, false},
      {"erased and overwritten count once", 0.6, true, false},
  };
  VolumeStats st = FolderMediaLayer::fat32();
  st.freeBlocks = st.availBlocks = 1;
  processes_.push_back("oem_erase_old_dir");
  auto line = chartLine(st, {{"destination_dir", "avionics"}});
  // Each file takes whole allocation units of the medium.
  const uint64_t unit = PathUtil::AllocationUnit(medium());
  uint64_t required = 0;
  for (fs::recursive_directory_iterator it(src_), end; it != end; ++it)
    if (fs::is_regular_file(*it)) required += PathUtil::AllocatedSize(fs::file_size(*it), unit);
  for (const auto& c : cases) {
    const fs::path stage = medium() / "avionics";
    fs::remove_all(stage);
    const size_t old = static_cast<size_t>(static_cast<double>(required) * c.oldShare);
    writeFile(stage / "Charts" / (c.sameNames ? "charts.bin" : "old.bin"), std::string(old, 'o'));
    const size_t done = count("Transferring successful");
    const size_t refused = count(failureOf(*line, "Not enough free space on media."));
    transfer(*line);
    EXPECT_EQ(c.fits, count("Transferring successful") == done + 1) << c.name;
    EXPECT_EQ(!c.fits, count(failureOf(*line, "Not enough free space on media.")) == refused + 1) << c.name;
    EXPECT_EQ(c.fits, !fs::exists(stage / "Charts" / "old.bin") && fs::exists(stage / "Fonts")) << c.name;
  }
}

// The check takes the room the medium has for an ordinary user at the time of
// the check: not the figure of the last refresh, nor the superuser's reserve.
TEST_F(ChartTransfer, TheFreeSpaceCheckTakesTheMediumsOwnFigureAtTheCheck) {
  const struct {
    const char* name;
    uint64_t freeBlocks, availBlocks;
    bool polled;  // the device refreshed after the change
  } cases[] = {
      {"filled since the last refresh", 1, 1, false},
      {"only the reserve left", 500, 1, true},
  };
  auto line = chartLine();
  for (const auto& c : cases) {
    VolumeStats st = FolderMediaLayer::fat32();
    st.freeBlocks = c.freeBlocks;
    st.availBlocks = c.availBlocks;
    media_->change(vol_, st);
    if (c.polled) getdevices::Instance()->pollCycle();
    const size_t refused = count(failureOf(*line, "Not enough free space on media."));
    transfer(*line);
    EXPECT_EQ(refused + 1, count(failureOf(*line, "Not enough free space on media."))) << c.name;
    EXPECT_FALSE(fs::exists(medium() / "Charts")) << c.name;
    media_->change(vol_, FolderMediaLayer::fat32());
    getdevices::Instance()->pollCycle();
  }
}

// A medium with room for the files the load copies but not for all it writes: a Honeywell
// load adds its package's own files and, with the delta set, a second set of files. The
// check before the erase refuses it, so the old set stays.
struct TightCase {
  const char* name;
  std::vector<std::string> more;
};
void PrintTo(const TightCase& c, std::ostream* os) { *os << c.name; }

class HoneywellTight : public ChartTransfer, public ::testing::WithParamInterface<TightCase> {};

TEST_P(HoneywellTight, AMediumJustTooSmallIsRefusedBeforeTheErase) {
  Row cols = {{"destination_dir", "avionics"}};
  processes_.push_back("oem_erase_old_dir");
  honeywell(GetParam().more)(cols, serial_, processes_);
  params_.honeywellFiles = true;
  params_.cutTables = false;
  VolumeStats st = FolderMediaLayer::fat32();
  st.blocks = 100000;
  st.freeBlocks = st.availBlocks = 50000;
  auto line = chartLine(st, cols);
  transfer(*line);
  ASSERT_TRUE(logHas("Transferring successful")) << logText();

  // The units the load's files took, folders left out.
  const uint64_t unit = PathUtil::AllocationUnit(medium());
  uint64_t units = 0;
  for (const char* set : {"avionics", "avionicsDDL"}) {
    if (!fs::exists(medium() / set)) continue;
    for (fs::recursive_directory_iterator it(medium() / set), end; it != end; ++it)
      if (fs::is_regular_file(*it)) units += PathUtil::AllocatedSize(fs::file_size(*it), unit) / unit;
    fs::remove_all(medium() / set);
  }
  fs::remove(medium() / ".kel");
  const fs::path old = medium() / "avionics" / "Charts" / "charts.bin";
  writeFile(old, "old pack");
  // With the old set's unit freed by the erase, room for the files alone.
  st.freeBlocks = st.availBlocks = units * unit / st.blockSize - 1;
  media_->change(vol_, st);
  getdevices::Instance()->pollCycle();

  const size_t done = count("Transferring successful");
  transfer(*line);
  EXPECT_TRUE(logHas(failureOf(*line, "Not enough free space on media."))) << logText();
  EXPECT_EQ(done, count("Transferring successful"));
  EXPECT_EQ("old pack", fs::exists(old) ? readFile(old) : "erased");
  EXPECT_FALSE(fs::exists(medium() / "avionics" / "charts_data"));
  EXPECT_FALSE(fs::exists(medium() / "avionicsDDL"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HoneywellTight,
                         ::testing::Values(TightCase{"Standard", {}},
                                           TightCase{"WithTheDeltaSet", {"oem_honeywell_ddl"}}),
                         [](const ::testing::TestParamInfo<TightCase>& info) { return info.param.name; });

// Without a destination the delta set lies inside the picked folder, and the
// erase of both frees its files once: a medium short by less than that set is
// refused before the erase.
TEST_F(ChartTransfer, ADeltaSetInsideThePickedFolderIsFreedOnce) {
  Row cols;
  processes_.push_back("oem_erase_old_dir");
  honeywell({"oem_honeywell_ddl"})(cols, serial_, processes_);
  params_.honeywellFiles = true;
  params_.cutTables = false;
  VolumeStats st = FolderMediaLayer::fat32();
  st.blocks = 100000;
  st.freeBlocks = st.availBlocks = 50000;
  auto line = chartLine(st, cols);
  const auto toPick = [&] {
    const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
    ASSERT_EQ("", line->programStart(fatId(vol_), counter, "", "pick"));
    ServiceLine::m_processQueue.removeService(line);
    line->program();
  };
  toPick();
  ASSERT_TRUE(logHas("Transferring successful")) << logText();
  const fs::path pick = medium() / "pick";
  const uint64_t unit = PathUtil::AllocationUnit(medium());
  uint64_t deltaUnits = 0;
  for (fs::recursive_directory_iterator it(pick / "DDL"), end; it != end; ++it)
    if (fs::is_regular_file(*it)) deltaUnits += PathUtil::AllocatedSize(fs::file_size(*it), unit) / unit;
  // The medium lacks one small file of the set: its unit and its entry.
  const fs::path lacking = pick / "charts_data" / "charts.ini";
  ASSERT_TRUE(fs::is_regular_file(lacking));
  ASSERT_LE(fs::file_size(lacking), unit);
  ASSERT_GT(deltaUnits, 3u) << "the delta set must cover more than the shortfall";
  fs::remove(lacking);
  const std::map<std::string, std::string> before = treeOf(pick);
  st.freeBlocks = st.availBlocks = 0;
  media_->change(vol_, st);
  getdevices::Instance()->pollCycle();

  const size_t done = count("Transferring successful");
  toPick();
  EXPECT_TRUE(logHas(failureOf(*line, "Not enough free space on media."))) << logText();
  EXPECT_EQ(done, count("Transferring successful"));
  EXPECT_TRUE(before == treeOf(pick)) << "the old sets stay";
}

// A FUSE FAT driver counts in blocks smaller than the clusters files take: the
// estimate takes the boot sector's cluster where it is the larger.
TEST_F(ChartTransfer, TheEstimateCountsTheBootSectorsClusterOverTheDriversBlock) {
  VolumeStats st = FolderMediaLayer::fat32();
  st.blocks = 100000;
  st.freeBlocks = st.availBlocks = 50000;
  st.clusterBytes = 64u << 20;
  auto line = chartLine(st);
  transfer(*line);
  EXPECT_TRUE(logHas(failureOf(*line, "Not enough free space on media."))) << logText();
  EXPECT_FALSE(fs::exists(medium() / "Charts"));
}

// A file the estimate cannot miss (it counts what exists) fails the load
// after the erase, with the loader's own text.
// Units that hold at most 200 charts per airport get the busier airports
// taken out, unless the user kept them.
TEST_F(ChartTransfer, AirportsOverTwoHundredChartsAreFilteredOutUnlessKept) {
  const struct {
    const char* kept;
    bool removed;
  } cases[] = {{"0", true}, {"", false}, {"AAAA", false}};
  params_.airports = 3;
  params_.chartsPerAirport = 260;
  params_.memberBytes = 200;
  processes_.push_back("oem_rockwell_200_chartfilter_fix");
  auto line = chartLine();
  for (const auto& c : cases) {
    fs::remove_all(medium() / "Charts");
    const size_t told = count("The following airports have been removed: '");
    const size_t done = count("Transferring successful");
    transfer(*line, c.kept);
    ASSERT_EQ(done + 1, count("Transferring successful")) << c.kept;
    EXPECT_EQ(c.removed, sourceOf("coverags.dbf") != readFile(medium() / "Charts" / "coverags.dbf"))
        << c.kept;
    EXPECT_EQ(c.removed ? told + 1 : told, count("The following airports have been removed: '")) << c.kept;
    EXPECT_EQ(c.removed ? "yes" : "no", line->filterApplied()) << c.kept;
    EXPECT_FALSE(fs::exists(work())) << c.kept;
  }
  EXPECT_TRUE(logHas("Successfully removed airports from: 'SN1' KSN 770"));
}

// The generated subscription table holds the rows of subscription 1001.
TEST_F(ChartTransfer, TheCutOfTheSubscriptionIsWhatGoesOnTheMedium) {
  serial_ = "1001";
  params_.placed = true;
  insert("subset", {{"serial_number", serial_},
                    {"x1", "-82.5"},
                    {"y1", "32.5"},
                    {"x2", "-79.5"},
                    {"y2", "29.5"},
                    {"rwylen", "0"},
                    {"enabled", "1"}});
  auto line = chartLine(FolderMediaLayer::fat32(), {{"can_subset", "1"}});
  transfer(*line);
  ASSERT_TRUE(logHas("Transferring successful")) << logText();
  EXPECT_LT(fs::file_size(medium() / "Charts" / "charts.bin"), sourceOf("charts.bin").size());
  EXPECT_EQ("yes", line->filterApplied());
  EXPECT_TRUE(logHas("sbscrips vect size: 2 for sn: '1001'"));
  EXPECT_FALSE(fs::exists(work()));
}

TEST_F(ChartTransfer, ProLineSizesAreWarnedAboutAtTheTopLevelOnly) {
  auto line = chartLine();
  line->setMediaId(fatId(vol_));
  SvcInfo svc = line->getSvcInfo();
  ChartWriter::Job job(*line, svc);
  job.source = dir_ / "set";
  writeFile(job.source / "a.bin", std::string(2936, 'a'));
  writeFile(job.source / "ok.bin", std::string(2935, 'o'));
  writeFile(job.source / "sub" / "b.bin", std::string(4408, 'b'));
  ChartWriter::prolineSizeCheck(job);
  EXPECT_TRUE(logHas("The following files will not load properly in your avionics: a.bin\n") ||
              logHas("The following files will not load properly in your avionics: a.bin"));
  EXPECT_FALSE(logHas("b.bin"));
  EXPECT_TRUE(
      logHas("Your charts may not load in your avionics.  Try subsetting your charts to workaround "
             "this problem."));
}

}  // namespace
