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
    if (rawSource_.empty())
      testsupport::writeZip(zip, entries_);
    else
      testsupport::writeFile(zip, rawSource_);
    Row row = cols;
    row["filename"] = "N1_2011.bin";
    row["file_size"] = std::to_string(fs::file_size(zip));
    row["file_crc"] =
        crc == "true" ? CalcCRC::crcToString(CalcCRC::CalcFileCRC32(zip.c_str(), nullptr, nullptr)) : crc;
    addService(uid_, "2011", row);
    addProcess(uid_, "2011", "oem_metadata");
    for (const auto& p : processes_) addProcess(uid_, "2011", p);
    ActiveUserList::instance()->addUser("C1", "pilot", "h");
    auto line = ActiveUserList::instance()->getUser("pilot")->getService(uid_ + "_2011");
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
  std::string rawSource_;  // the downloaded file, when it is not the zip of entries_
  std::vector<std::string> processes_;
  std::string uid_ = "N1";  // the maker's id of the service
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
  const char* source = "";  // the downloaded bytes; empty: a good archive
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TransferFailure : public Transfer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, EndsWithItsTextAndNoMetadata) {
  VolumeStats st = FolderMediaLayer::fat32();
  st.freeBlocks = st.availBlocks = GetParam().freeBlocks;
  rawSource_ = GetParam().source;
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
    ::testing::Values(
        FailureCase{"BadCrc", "12345678", 500, "Invalid source file for transferring."},
        FailureCase{"CrcNotHexadecimal", "1234567X", 500, "Invalid source file for transferring."},
        FailureCase{"MediumTooSmall", "", 1, "Not enough free space on media."},
        // Its own text: the medium has room, the source is what is wrong.
        FailureCase{"NotAZip", "", 500, "The downloaded service is not a zip archive.",
                    "<html>502 Bad Gateway</html>"},
        FailureCase{"NotAZipWithItsOwnCrc", "true", 500, "The downloaded service is not a zip archive.",
                    "<html>502 Bad Gateway</html>"}),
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

// Honeywell flat packs: unpacked through the temp folder, their files list
// merged with the one the medium has from an earlier (chart) transfer.
TEST_F(Transfer, AFlatPackMergesItsFileListIntoTheMediumsRoot) {
  processes_ = {"oem_honeywell_elite_flatpack"};
  entries_ = {{"filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n2\r\nNAV.DB\r\nNAV.IDX\r\n"},
              {"NAV.DB", std::string(3000, 'n')},
              {"NAV.IDX", "idx"}};
  auto line = navLine("true");
  testsupport::writeFile(fs::path(vol_) / "CHARTS.BIN", "charts");
  testsupport::writeFile(fs::path(vol_) / "filelist.txt",
                         "Primus Elite ELP\r\n  \r\nBlue CD 2302\r\n1\r\nCHARTS.BIN\r\n");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Transferring successful"));
  EXPECT_EQ("Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n3\r\nCHARTS.BIN\r\nNAV.DB\r\nNAV.IDX\r\n",
            testsupport::readFile(fs::path(vol_) / "filelist.txt"));
  EXPECT_EQ(entries_["NAV.DB"], testsupport::readFile(fs::path(vol_) / "NAV.DB"));
  EXPECT_EQ("charts", testsupport::readFile(fs::path(vol_) / "CHARTS.BIN"));
  EXPECT_NE(std::string::npos, testsupport::readFile(fs::path(vol_) / ".kel").find("NAV.IDX"));
  EXPECT_FALSE(fs::exists(fs::path(ActiveUserList::instance()->getTempDirectory()) / line->getID()));
}

TEST_F(Transfer, AFlatPackAimedBelowTheRootFailsAndLeavesNoTemporaryFolder) {
  processes_ = {"oem_honeywell_elite_flatpack"};
  entries_ = {{"filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n"}, {"NAV.DB", "n"}};
  auto line = navLine("true", FolderMediaLayer::fat32(), {{"destination_dir", "nav"}});
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Trying to program to non-root folder. [" + vol_ + "nav]"));
  EXPECT_TRUE(logHas("[EV_PROGRAM_ERROR]"));
  EXPECT_TRUE(logHas("Primus Elite transferring stopped. Service is mis-configured."));
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "nav" / "filelist.txt"));
  EXPECT_FALSE(fs::exists(fs::path(ActiveUserList::instance()->getTempDirectory()) / line->getID()));
}

// The line's id names the temporary unpack folder: an id from the maker that
// is not one plain name must not lead the unpack elsewhere.
TEST_F(Transfer, AFlatPackWhoseIdIsNoPlainNameIsRefusedBeforeTheMediumIsTouched) {
  processes_ = {"oem_honeywell_elite_flatpack", "oem_erase_old_dir"};
  uid_ = "../../outside";
  entries_ = {{"filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n"}, {"NAV.DB", "n"}};
  auto line = navLine("true");
  testsupport::writeFile(fs::path(vol_) / "OLD.DB", "old");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Transferring error [" + line->toString() + "] [Transfer unpacking failed]"));
  EXPECT_TRUE(logHas("Unsafe service id '../../outside_2011' for an unpack folder."));
  EXPECT_FALSE(
      fs::exists(fs::path(ActiveUserList::instance()->getTempDirectory()) / ".." / ".." / "outside_2011"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "NAV.DB"));
  EXPECT_EQ("old", testsupport::readFile(fs::path(vol_) / "OLD.DB"));
}

}  // namespace
