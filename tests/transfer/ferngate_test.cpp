// The data-card writer over a device manager with a card adaptor that the test
// plays and a folder-backed volume: the checks of the data file, the hand-over
// to the adaptor and the texts of every failure.
#include <boost/make_shared.hpp>

#include "CalcCRC.h"
#include "CrcTexts.h"
#include "FerngateWriter.h"
#include "LineupNeighbours.h"
#include "ManagerFixture.h"
#include "ServiceLine.h"
#include "TestDevice.h"
#include "User.h"
#include "Writers.h"

#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

// An adaptor whose card write the test decides.
class CardStub : public TestDevice {
 public:
  // The id matches the 1 and 5 that SetUp() passes to plug(), and the tests aim their lines at it.
  CardStub() : TestDevice("1_5", DT_MK2) {
    setMediaId("1_5");
    label = "Ferngate Mk2";
  }
  // The call is recorded before anything is thrown, so a failed write still shows in ids and
  // sources. A set failure text takes precedence over silent, whose exception carries an empty
  // what().
  void programFolder(const std::string& serviceId, SvcInfo& info) override {
    ids.push_back(serviceId);
    sources.push_back(info.source_path);
    if (!failure.empty()) throw std::invalid_argument(failure);
    if (silent) throw std::runtime_error("");
  }
  std::vector<std::string> ids, sources;
  std::string failure;
  bool silent = false;
};

// The record of a line needs its device known.
class KnownDevices : public LineupNeighbours {
 public:
  bool deviceKnown(const std::string& mediaId) override {
    return static_cast<bool>(getdevices::Instance()->getById(mediaId));
  }
};

class Ferngate : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // The factory returns the same card_ whatever it is asked for, so a test can set up the stub
    // and later read what reached it. The options must be filled before Instance() receives them.
    options_.adaptors = [this](int, uint8_t, uint8_t) -> boost::shared_ptr<Device> { return card_; };
    usb_->plug(0x0E39, 0x1250, 1, 5);
    devices_ = getdevices::Instance(options_);
    volume_ = media_->mount("CARD");
    // The poll comes after both the plugging and the mounting, so one cycle can take in the
    // adaptor and the volume.
    devices_->pollCycle();
    // The bound pointer refers to a member of this fixture, so TearDown() has to unbind it before
    // the fixture is destroyed.
    LineupNeighbours::bind(&known_);
  }
  void TearDown() override { LineupNeighbours::bind(nullptr); }

  // The data-card line F1 aimed at the target; the row's values replaced by `cols`.
  boost::shared_ptr<ServiceLine> line(const std::string& target, const Row& cols = {}) {
    testsupport::writeFile(source(), data_);
    // Size and CRC are computed from data_, so a line without overrides passes the checks of the
    // data file; a test breaks just the column it names in `cols`.
    Row row = {{"category", "1"},
               {"file_size", std::to_string(data_.size())},
               {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(data_.data(), data_.size()))}};
    for (const auto& c : cols) row[c.first] = c.second;
    addService("F1", "2011", row);
    ActiveUserList::instance()->addUser("C1", "pilot", "h");
    auto l = ActiveUserList::instance()->getUser("pilot")->getService("F1_2011");
    EXPECT_TRUE(l);
    const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
    EXPECT_EQ("", l->programStart(target, counter, ""));
    // The line is taken out of the process queue so that the test itself calls Program() on it.
    ServiceLine::m_processQueue.removeService(l);
    return l;
  }
  fs::path source() const { return downloads() / "F1_2011.bin"; }

  std::string data_ = testsupport::randomBytes(5000, 3);
  boost::shared_ptr<CardStub> card_ = boost::make_shared<CardStub>();
  getdevices* devices_ = nullptr;
  std::string volume_;
  KnownDevices known_;
};

TEST_F(Ferngate, IsTheWriterOfDataCardServices) {
  // The cast gives null for any other writer type. The 1 is the same category that line() stores
  // in the row.
  EXPECT_TRUE(boost::dynamic_pointer_cast<FerngateWriter>(makeWriter(1)));
}

TEST_F(Ferngate, HandsTheCheckedDataFileToTheAdaptor) {
  auto l = line("1_5");
  FerngateWriter writer;
  EXPECT_EQ(0, writer.Program(*l));
  EXPECT_EQ("", writer.GetErrorMsg());
  // Comparing whole vectors also proves that there was exactly one call; the adaptor gets an empty
  // service id and the full path of the data file.
  EXPECT_EQ(std::vector<std::string>{""}, card_->ids);
  EXPECT_EQ(std::vector<std::string>{source().string()}, card_->sources);
  EXPECT_TRUE(l->writtenFiles().empty());
}

TEST_F(Ferngate, AZeroOrMissingRecordedSizeSkipsTheSizeCheck) {
  for (const char* size : {"0", kNull}) {
    // Both rounds add the service F1, so the row of the previous round has to go first.
    exec("DELETE FROM services");
    auto l = line("1_5", {{"file_size", size}, {"file_crc", ""}});
    // The file is rewritten after line(), which would otherwise put data_ back. It now holds 5004
    // bytes, and the empty CRC text keeps the changed content from being refused on that ground.
    testsupport::writeFile(source(), data_ + "more");
    FerngateWriter writer;
    EXPECT_EQ(0, writer.Program(*l)) << writer.GetErrorMsg();
  }
  // One hand-over for each round, so neither the "0" nor the null size stopped the write.
  EXPECT_EQ(2u, card_->sources.size());
}

struct CheckCase {
  const char* name;
  std::map<std::string, std::string> cols;
  bool removeSource;
  const char* text;
  bool sourceKept;
};
// GoogleTest finds this overload through the namespace of CheckCase and prints the case name
// instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class FerngateChecks : public Ferngate, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FerngateChecks, RefuseTheDataFileBeforeTheCardIsTouched) {
  const CheckCase& c = GetParam();
  auto l = line("1_5", c.cols);
  // The removal has to follow line(), which writes the file.
  if (c.removeSource) fs::remove(source());
  FerngateWriter writer;
  EXPECT_EQ(1, writer.Program(*l));
  EXPECT_EQ(c.text, writer.GetErrorMsg());
  // A refused file is deleted by the writer, so sourceKept is false for the wrong CRC and the
  // wrong size; in the missing case the test has already removed it.
  EXPECT_EQ(c.sourceKept, fs::exists(source()));
  EXPECT_TRUE(card_->sources.empty());
}

// Each row breaks one thing only: the wrong CRC comes with the true size, and the recorded 4999 is
// one byte short of the 5000 in data_ while the CRC still matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, FerngateChecks,
    ::testing::Values(
        CheckCase{"Missing", {}, true, "Missing source file for transferring.", false},
        CheckCase{
            "WrongCrc", {{"file_crc", "12345678"}}, false, "Invalid source file for transferring.", false},
        CheckCase{"WrongSize",
                  {{"file_size", "4999"}},
                  false,
                  "Invalid source file for transferring. Wrong size.",
                  false}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

class FerngateCrcText : public Ferngate, public ::testing::WithParamInterface<testsupport::CrcText> {};

// The download's reading of the text decides: what it verified goes onto the card.
TEST_P(FerngateCrcText, IsReadAsTheDownloadReadsIt) {
  const testsupport::CrcText& c = GetParam();
  // Each case spells the true CRC of data_ in its own way, so the outcome depends on how the text
  // is read and not on the content.
  auto l = line("1_5", {{"file_crc", c.text(CalcCRC::CalcCRC32(data_.data(), data_.size()))}});
  FerngateWriter writer;
  EXPECT_EQ(c.accepted ? 0 : 1, writer.Program(*l)) << writer.GetErrorMsg();
  EXPECT_EQ(c.accepted ? "" : "Invalid source file for transferring.", writer.GetErrorMsg());
  EXPECT_EQ(c.accepted, !card_->sources.empty());
  // An accepted file stays in the downloads after the write, a refused one is deleted.
  EXPECT_EQ(c.accepted, fs::exists(source()));
}

INSTANTIATE_TEST_SUITE_P(Texts, FerngateCrcText, ::testing::ValuesIn(testsupport::crcTexts()),
                         [](const ::testing::TestParamInfo<testsupport::CrcText>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST_F(Ferngate, ACardWriteThatFailsGivesTheAdaptorsText) {
  card_->failure = "Mk2 Programming failed.";
  auto l = line("1_5");
  FerngateWriter writer;
  EXPECT_EQ(1, writer.Program(*l));
  EXPECT_EQ("Mk2 Programming failed.", writer.GetErrorMsg());
  // The failure is logged exactly once, under the id of the target device.
  EXPECT_EQ(1u, count("[EV_SYS_GENERIC_ERROR] media_id:[1_5]"));
  EXPECT_TRUE(logHas("Mk2 Programming failed."));
}

TEST_F(Ferngate, AFailureWithoutATextStillGivesTheUserOne) {
  // The stub now throws with an empty text, so the writer has to supply its own message; the
  // return value alone would leave the user without one.
  card_->silent = true;
  auto l = line("1_5");
  FerngateWriter writer;
  EXPECT_EQ(1, writer.Program(*l));
  EXPECT_EQ("Transferring Failed", writer.GetErrorMsg());
}

// Nothing would reach a mounted volume: the transfer fails with a text
// instead of being reported as written.
TEST_F(Ferngate, AServiceAimedAtAVolumeIsRefused) {
  // programStart() inside line() accepts the volume as a target, so the refusal comes from
  // Program().
  auto l = line(fatId(volume_));
  FerngateWriter writer;
  EXPECT_EQ(1, writer.Program(*l));
  EXPECT_EQ("This service can only be programmed to a data card in a Ferngate adaptor.",
            writer.GetErrorMsg());
  EXPECT_EQ(1u, count("[EV_SYS_GENERIC_ERROR] media_id:[" + fatId(volume_) + "]"));
  // The adaptor is plugged in during this test too, and the writer must not fall back to it.
  EXPECT_TRUE(card_->sources.empty());
}

}  // namespace
