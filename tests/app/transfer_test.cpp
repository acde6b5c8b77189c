// A navigation line transferred onto a folder-backed volume through the
// program's bindings: the writer, the device manager and the metadata file.
#include <boost/make_shared.hpp>

#include "Bindings.h"
#include "CalcCRC.h"
#include "FixbaseWriter.h"
#include "LineupNeighbours.h"
#include "ManagerFixture.h"
#include "ProgramCmd.h"
#include "ServiceLine.h"
#include "User.h"
#include "ZipMaker.h"

namespace fs = boost::filesystem;

namespace {

class Transfer : public ManagerFixture {
 protected:
  void TearDown() override { LineupNeighbours::bind(nullptr); }

  // One navigation line N1 of customer C1 with its downloaded archive.
  boost::shared_ptr<ServiceLine> navLine(const std::string& crc, VolumeStats st = FolderMediaLayer::fat32(),
                                         const Row& cols = {}) {
    devices_ = getdevices::Instance(options_);
    vol_ = media_->mount("NAV", st);
    devices_->pollCycle();
    bindNeighbours();
    const fs::path zip = downloads() / "N1_2011.bin";
    fs::create_directories(zip.parent_path());
    testsupport::writeZip(zip, entries_);
    Row row = cols;
    row["file_size"] = std::to_string(fs::file_size(zip));
    row["file_crc"] =
        crc == "true" ? CalcCRC::crcToString(CalcCRC::CalcFileCRC32(zip.c_str(), nullptr, nullptr)) : crc;
    addService("N1", "2011", row);
    addProcess("N1", "2011", "oem_metadata");
    ActiveUserList::instance()->addUser("C1", "pilot", "h");
    auto line = ActiveUserList::instance()->getUser("pilot")->getService("N1_2011");
    EXPECT_TRUE(line);
    return line;
  }
  // programStart, then the transfer job as the transfer thread runs it.
  std::string transfer(ServiceLine& line, const TargetCounter& counter) {
    const std::string refusal = line.programStart(fatId(vol_), counter, "");
    if (!refusal.empty()) return refusal;
    ServiceLine::m_processQueue.removeService(line.shared_from_this());
    line.program();
    return "";
  }

  std::map<std::string, std::string> entries_ = {
      {"nav/db.bin", std::string(5000, 'x')}, {"nav/sub/idx.dat", "index"}, {"readme.txt", "hello"}};
  getdevices* devices_ = nullptr;
  std::string vol_;
};

TEST_F(Transfer, UnpacksTheArchiveAndRecordsItsFilesInTheMetadataFile) {
  auto line = navLine("true");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  line->writtenFiles().emplace_back("/stale/from/before", 1, "00000000");
  ASSERT_EQ("", transfer(*line, counter));
  for (const auto& e : entries_)
    EXPECT_EQ(e.second, testsupport::readFile(fs::path(vol_) / e.first)) << e.first;
  EXPECT_TRUE(logHas("Transferring successful"));
  EXPECT_EQ(0, counter->load());
  EXPECT_EQ(3, line->currentState());
  EXPECT_TRUE(line->writtenFiles().empty());
  const std::string kel = testsupport::readFile(fs::path(vol_) / ".kel");
  EXPECT_NE(std::string::npos, kel.find("N1_2011"));
  EXPECT_NE(std::string::npos, kel.find("nav/sub/idx.dat"));
  EXPECT_EQ(std::string::npos, kel.find("stale")) << "a list left from before reached this entry";
}

struct FailureCase {
  const char* name;
  std::string crc;
  uint64_t freeBlocks;
  const char* text;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TransferFailure : public Transfer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, EndsWithItsTextAndNoMetadata) {
  VolumeStats st = FolderMediaLayer::fat32();
  st.freeBlocks = st.availBlocks = GetParam().freeBlocks;
  auto line = navLine(GetParam().crc, st);
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Transferring error [" + line->toString() + "] [" + GetParam().text));
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / ".kel"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "readme.txt"));
  EXPECT_EQ(0, counter->load());
  EXPECT_EQ(3, line->currentState());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFailure,
    ::testing::Values(FailureCase{"BadCrc", "12345678", 500, "Invalid source file for transferring."},
                      FailureCase{"CrcNotHexadecimal", "1234567X", 500,
                                  "Invalid source file for transferring."},
                      FailureCase{"MediumTooSmall", "", 1, "Not enough free space on media."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Transfer, ProgramRequestsAreRefusedWithATextForTheUser) {
  auto line = navLine("true");
  ProgramCmd cmd;
  auto run = [&](QueryParams params, std::string& body) {
    std::string header;
    std::vector<HttpHdr> headers;
    body.clear();
    return cmd.HandleRequest("sid", "pilot", params, headers, header, body);
  };
  const std::string target = fatId(vol_);
  const struct {
    const char* name;
    QueryParams params;
    int status;
    const char* body;
  } cases[] = {
      {"no target", {{"id", "N1_2011"}}, 202, "Unable to find device."},
      {"unknown target", {{"id", "N1_2011"}, {"target", "nope"}}, 202, "Unable to find device."},
      {"no such line",
       {{"uid", "N9"}, {"version", "2011"}, {"target", target}},
       202,
       "Service not available."},
      {"folder off the medium",
       {{"id", "N1_2011"}, {"target", target}, {"rel", "..%2F..%2Fetc"}},
       202,
       "The selected folder is not on the device."},
      {"queued", {{"uid", "N1"}, {"version", "2011"}, {"target", target}, {"rel", "nav"}}, 0, ""},
      {"queued already", {{"id", "N1_2011"}, {"target", target}}, 202, "Service already transferring."},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(c.status, run(c.params, body)) << c.name;
    EXPECT_EQ(c.body, body) << c.name;
  }
  EXPECT_EQ(6, line->currentState());
  EXPECT_EQ(target, line->mediaId());
  ServiceLine::m_processQueue.removeService(line);
}

}  // namespace
