// The transfer job of a line against neighbours of the test's own.
#include <boost/make_shared.hpp>
#include <functional>
#include <stdexcept>

#include "LineupDb.h"
#include "LineupNeighbours.h"
#include "MediaWriter.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "User.h"

namespace {

// Succeeds with one file on record, the least that a transfer needs to have something to enter in
// the metadata.
class WritesOneFile : public MediaWriter {
 public:
  int Program(ServiceLine& line) override {
    line.writtenFiles().emplace_back("/m/f", 1, "00000000");
    return 0;
  }
};

class FailingWriter : public MediaWriter {
 public:
  int Program(ServiceLine&) override { return 5; }  // no text of its own
};

// Notes where it erases and writes, then fails or succeeds.
class ChangesTheMedium : public MediaWriter {
 public:
  explicit ChangesTheMedium(int rc) : rc_(rc) {}
  int Program(ServiceLine& line) override {
    // Noted before the outcome is known, so a failing run leaves its changed paths behind as well.
    // The written file is added on success only.
    line.changedPaths() = {"/m/erased", "/m/written.bin"};
    if (rc_ == 0) line.writtenFiles().emplace_back("/m/written.bin", 1, "00000000");
    return rc_;
  }

 private:
  int rc_;
};

// Plays the line's neighbours and keeps what it is told. The category chooses the writer, and so
// how the transfer ends; a category not listed gets no writer at all.
class Devices : public LineupNeighbours {
 public:
  boost::shared_ptr<MediaWriter> createWriter(int category) override {
    if (category == 10) return boost::make_shared<WritesOneFile>();
    if (category == 11) return boost::make_shared<FailingWriter>();
    if (category == 12) return boost::make_shared<ChangesTheMedium>(6);
    if (category == 13) return boost::make_shared<ChangesTheMedium>(0);
    return {};
  }
  bool deviceKnown(const std::string& id) override { return id == "M1"; }
  void addServiceMeta(const std::string&, const std::map<std::string, std::string>& texts,
                      const std::vector<metaData::FileData>& files,
                      const std::vector<std::string>& changed) override {
    // The arguments are kept before the throw, so a test can see what was handed over even when
    // the write fails. A call without a "uv" text throws from at() and fails the transfer too.
    recorded = files.size();
    recordedChanges = changed;
    uv = texts.at("uv");
    if (failMeta) throw std::runtime_error("Unable to write the metadata file.");
  }
  void dropChangedMeta(const std::string& id, const std::vector<std::string>& changed) override {
    // The device id goes first and the paths follow, so one comparison covers both. The hook then
    // runs inside the call, where a test can see what has been logged so far.
    dropped.push_back(id);
    dropped.insert(dropped.end(), changed.begin(), changed.end());
    if (onDrop) onDrop();
  }
  bool failMeta = false;
  size_t recorded = 0;
  std::vector<std::string> recordedChanges;
  std::vector<std::string> dropped;
  std::function<void()> onDrop;
  std::string uv;
};

class LineTransfer : public LineupDb {
 protected:
  void SetUp() override {
    LineupDb::SetUp();
    // Bound after the base set-up and unbound in TearDown, because devices_ dies with the fixture
    // and must not stay reachable.
    LineupNeighbours::bind(&devices_);
  }
  void TearDown() override { LineupNeighbours::bind(nullptr); }

  // Runs the transfer of a line of the category, with metadata, to M1.
  boost::shared_ptr<ServiceLine> run(const std::string& category) {
    addService("N1", "2011", {{"category", category}});
    addProcess("N1", "2011", "oem_metadata");
    auto line = boost::make_shared<ServiceLine>("N1", "2011", *owner_);
    line->update();
    line->setMediaId("M1");
    line->setTargetCounter(counter_);
    // program() gives back one count when it ends, whether it succeeds or fails. Each call
    // therefore needs its own increment first, and the counter is back at 0 afterwards.
    ++*counter_;
    line->program();
    return line;
  }

  Devices devices_;
  TargetCounter counter_ = boost::make_shared<std::atomic<int16_t>>(0);
  boost::shared_ptr<User> owner_ = boost::make_shared<User>("C1", "owner", "h");
};

TEST_F(LineTransfer, EachTransferRecordsOnlyItsOwnFiles) {
  auto line = run("10");
  // A leftover from before the second transfer. If the list were not emptied at the start, two
  // files would be recorded and not one.
  line->writtenFiles().emplace_back("/left/over", 1, "");
  ++*counter_;
  line->program();
  EXPECT_EQ(1u, devices_.recorded);
  EXPECT_EQ("N1_2011", devices_.uv);
  EXPECT_TRUE(line->writtenFiles().empty());
  EXPECT_EQ(0, counter_->load());
  EXPECT_TRUE(line->hasHistory());
}

TEST_F(LineTransfer, FailuresEndTheTransferWithATextAndNeverAsCompleted) {
  // The failures come from three stages: the metadata write after a successful writer, the search
  // for a writer, and a writer that returns 5 without a text and so gets the general one.
  const struct {
    const char* name;
    const char* category;
    bool failMeta;
    const char* text;
  } cases[] = {{"metadata write", "10", true, "Unable to write the metadata file."},
               {"no writer", "7", false, "Unsupported service type."},
               {"writer without text", "11", false, "Error transferring service."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // run() adds the same rows each time, so those of the previous case have to go first.
    exec("DELETE FROM services");
    exec("DELETE FROM customprocess");
    devices_.failMeta = c.failMeta;
    run(c.category);
    EXPECT_TRUE(logHas(std::string("Caught exception: ") + c.text));
    EXPECT_FALSE(logHas("Transferring successful"));
    EXPECT_EQ(0, counter_->load());
  }
}

TEST_F(LineTransfer, TheServiceRecordReadsTheCrcTextAsTheMakerMeantIt) {
  // The text is taken whole or not at all: "1234567X" gives 0 and not 0x1234567. Upper and lower
  // case may mix.
  const struct {
    const char* text;
    uint32_t crc;
  } cases[] = {{"", 0}, {"deadBEEF", 0xdeadbeef}, {" 0x1f", 0x1f}, {"1234567X", 0}};
  for (const auto& c : cases) {
    exec("DELETE FROM services");
    addService("N1", "2011", {{"file_crc", c.text}, {"destination_dir", "nav"}});
    ServiceLine line("N1", "2011", *owner_);
    line.update();
    line.setMediaId("M1");
    const SvcInfo info = line.getSvcInfo();
    EXPECT_EQ(c.crc, info.file_crc) << c.text;
    EXPECT_EQ("N1_2011", info.line_id);
    EXPECT_EQ("C1", info.customer_number);
    EXPECT_EQ("nav", info.destination_dir);
  }
  // The row of the last case is still there. It is the medium that makes getSvcInfo throw, since
  // the neighbours know M1 and not M2.
  ServiceLine gone("N1", "2011", *owner_);
  gone.update();
  gone.setMediaId("M2");
  EXPECT_THROW(gone.getSvcInfo(), std::invalid_argument);
}

// The chart writer tests the maker's avionics system mark as a number; a row without one has 0.
TEST_F(LineTransfer, TheServiceRecordCarriesTheAvionicsSystemMark) {
  // The stored text is passed on as its number, whether or not a constant exists for it, as 7
  // shows.
  const struct {
    const char* stored;
    int mark;
  } cases[] = {{"1000", SvcInfo::kAvionicsSystemG1000}, {"7", 7}, {kNull, 0}};
  for (const auto& c : cases) {
    exec("DELETE FROM services");
    addService("N1", "2011", {{"avionics_system", c.stored}});
    ServiceLine line("N1", "2011", *owner_);
    line.setMediaId("M1");
    EXPECT_EQ(c.mark, line.getSvcInfo().avionics_system) << c.mark;
  }
}

// The copy gets a chart of its own with the values of that moment, here three coverages, while its
// chart_data still leads to the original's chart. Counting through chart_data therefore shows 1 in
// the original and leaves the copy's own chart at 0.
TEST(SvcInfoRecord, ACopySharesTheChartPartOfItsOriginal) {
  SvcInfo original;
  original.chart.coverages.resize(3);
  SvcInfo copy(original);
  EXPECT_EQ(3u, copy.chart.coverages.size());
  ++copy.chart_data->vfr_count;
  EXPECT_EQ(1u, original.chart.vfr_count);
  EXPECT_EQ(0u, copy.chart.vfr_count);
}

// What a transfer erased or wrote reaches the record: with the entry when it
// succeeds, and, when it fails, to mend the record before the failure is told.
TEST_F(LineTransfer, TheRecordLearnsWhereTheTransferChangedTheMedium) {
  const std::vector<std::string> changed = {"/m/erased", "/m/written.bin"};
  // Starts as true, so the test also fails if the hook never runs.
  bool toldBefore = true;
  devices_.onDrop = [&] { toldBefore = logHas("[EV_PROGRAM_ERROR]"); };
  run("12");
  EXPECT_EQ((std::vector<std::string>{"M1", "/m/erased", "/m/written.bin"}), devices_.dropped);
  EXPECT_FALSE(toldBefore);
  EXPECT_TRUE(logHas("[EV_PROGRAM_ERROR]"));
  // A failed transfer makes no new entry; it only has the changed paths dropped.
  EXPECT_EQ(0u, devices_.recorded);

  exec("DELETE FROM services");
  exec("DELETE FROM customprocess");
  devices_.dropped.clear();
  run("13");
  EXPECT_EQ(changed, devices_.recordedChanges);
  EXPECT_TRUE(devices_.dropped.empty());
  EXPECT_TRUE(logHas("Transferring successful"));
}

}  // namespace
