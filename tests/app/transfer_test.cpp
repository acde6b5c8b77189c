// A navigation line transferred onto a folder-backed volume through the
// program's bindings: the writer, the device manager and the metadata file.
#include <boost/make_shared.hpp>

#include "Bindings.h"
#include "CalcCRC.h"
#include "CrcTexts.h"
#include "FixbaseWriter.h"
#include "FullVolume.h"
#include "KelFixture.h"
#include "LineupNeighbours.h"
#include "ManagerFixture.h"
#include "ProgramCmd.h"
#include "ServiceLine.h"
#include "TestDevice.h"
#include "User.h"
#include "ZipMaker.h"

#include <cstdio>

namespace fs = boost::filesystem;

namespace {

// A test sets the protected fields before it calls navLine(), which builds the archive and the
// service rows from them. A later change reaches neither.
class Transfer : public ManagerFixture {
 protected:
  // Tests may bind an object that lives on their own stack. Unbinding here keeps that pointer from
  // reaching the next test.
  void TearDown() override { LineupNeighbours::bind(nullptr); }

  // One navigation line N1 of customer C1 with its downloaded archive.
  boost::shared_ptr<ServiceLine> navLine(const std::string& crc, VolumeStats st = FolderMediaLayer::fat32(),
                                         const Row& cols = {}) {
    // The poll follows the mount, so the device manager can find the volume before a transfer asks
    // for it by its id.
    devices_ = getdevices::Instance(options_);
    vol_ = media_->mount("NAV", st);
    devices_->pollCycle();
    bindNeighbours();
    const fs::path zip = downloads() / "N1_2011.bin";
    fs::create_directories(zip.parent_path());
    // An empty rawSource_ selects the zip of entries_. Other bytes are stored as they are under
    // the same name, and the size and CRC taken below then describe those bytes.
    if (rawSource_.empty())
      testsupport::writeZip(zip, entries_);
    else
      testsupport::writeFile(zip, rawSource_);
    // The caller's columns go in first, so the file name, size, CRC and service type set here
    // replace any the caller gave under the same keys.
    Row row = cols;
    row["filename"] = "N1_2011.bin";
    row["file_size"] = std::to_string(fs::file_size(zip));
    const uint32_t actual = CalcCRC::CalcFileCRC32(zip.c_str(), nullptr, nullptr);
    // crcText_ wins when it is set. Otherwise "true" stands for the file's real CRC, and other
    // text goes into the row verbatim: "12345678" gives a wrong CRC, "" an empty column.
    row["file_crc"] = crcText_ ? crcText_(actual) : crc == "true" ? CalcCRC::crcToString(actual) : crc;
    // Each id gets the same file, size and CRC, so several lines can be transferred from one
    // archive.
    for (const std::string& uid : uids()) {
      row["service_type"] = "Nav " + uid;
      addService(uid, "2011", row);
      addProcess(uid, "2011", "oem_metadata");
      for (const auto& p : processes_) addProcess(uid, "2011", p);
    }
    ActiveUserList::instance()->addUser("C1", "pilot", "h");
    auto line = ActiveUserList::instance()->getUser("pilot")->getService(uid_ + "_2011");
    // An ASSERT cannot be used in a function that returns a value, so a missing line is reported
    // here and still returned as null.
    EXPECT_TRUE(line);
    return line;
  }
  // The id in uid_ comes first; navLine() returns the line of that one, and a test fetches the
  // others itself.
  std::vector<std::string> uids() const {
    std::vector<std::string> all = {uid_};
    all.insert(all.end(), moreUids_.begin(), moreUids_.end());
    return all;
  }
  // The job as the transfer thread runs it, for a line queued already.
  static void runQueued(ServiceLine& line) {
    // The line leaves the queue before its job runs. The queue is static, so an entry left in it
    // would still be there for the next test. shared_from_this() needs a line that is owned by a
    // shared_ptr.
    ServiceLine::m_processQueue.removeService(line.shared_from_this());
    line.program();
  }
  // Sends one request through a fresh command and returns its status; the tests expect 0 for a
  // queued line and 202 for a refusal with its text in body. The body is emptied first, so text
  // from an earlier call cannot satisfy a check.
  int program(const QueryParams& params, std::string& body) {
    ProgramCmd cmd;
    std::string header;
    std::vector<HttpHdr> headers;
    QueryParams query = params;
    body.clear();
    return cmd.HandleRequest("sid", "pilot", query, headers, header, body);
  }
  // programStart, then the transfer job as the transfer thread runs it.
  std::string transfer(ServiceLine& line, const TargetCounter& counter) {
    // A refusal comes back before the queue is touched. An empty result only means that the job
    // ran, not that it succeeded: the failure tests get "" too and look for the outcome in the
    // log. The job runs on the test's own thread, so it has finished when this returns.
    const std::string refusal = line.programStart(fatId(vol_), counter, "");
    if (!refusal.empty()) return refusal;
    ServiceLine::m_processQueue.removeService(line.shared_from_this());
    line.program();
    return "";
  }

  std::map<std::string, std::string> entries_ = {
      {"nav/db.bin", std::string(5000, 'x')}, {"nav/sub/idx.dat", "index"}, {"readme.txt", "hello"}};
  std::string rawSource_;                           // the downloaded file, when it is not the zip of entries_
  std::string (*crcText_)(uint32_t crc) = nullptr;  // the file_crc text of the archive's CRC
  // Custom processes given to each service in addition to oem_metadata.
  std::vector<std::string> processes_;
  std::string uid_ = "N1";             // the maker's id of the service
  std::vector<std::string> moreUids_;  // more services of the same data
  // Null until navLine() has run, as vol_ is empty until then.
  getdevices* devices_ = nullptr;
  std::string vol_;
};

TEST_F(Transfer, UnpacksTheArchiveAndRecordsItsFilesInTheMetadataFile) {
  auto line = navLine("true");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  // Planted as if an earlier run had left it. The job must drop it before recording its own files,
  // and leave the list empty at the end.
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

// One way for a job to fail: crc goes to navLine(), freeBlocks into the volume's figures and
// source into rawSource_. The text is the start of the reason in the log, without its closing
// bracket.
struct FailureCase {
  const char* name;
  std::string crc;
  uint64_t freeBlocks;
  const char* text;
  const char* source = "";  // the downloaded bytes; empty: a good archive
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TransferFailure : public Transfer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, EndsWithItsTextAndNoMetadata) {
  VolumeStats st = FolderMediaLayer::fat32();
  // Both figures are set, so the case holds whichever of them the check for room reads.
  st.freeBlocks = st.availBlocks = GetParam().freeBlocks;
  rawSource_ = GetParam().source;
  auto line = navLine(GetParam().crc, st);
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  // These faults are found by the job and not by programStart, so the start is accepted and the
  // reason appears only in the log.
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Transferring error [" + line->toString() + "] [" + GetParam().text));
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / ".kel"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "readme.txt"));
  EXPECT_EQ(0, counter->load());
  // The line ends in the same state after a failed job as after a successful one, and the counter
  // is back at 0 in both.
  EXPECT_EQ(3, line->currentState());
}

// An empty CRC text does not stop the job, which is why MediumTooSmall and NotAZip get as far as
// their own reasons. NotAZipWithItsOwnCrc has a matching CRC and still fails, so the content is
// checked apart from the CRC. The names become part of the test names and must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFailure,
    ::testing::Values(FailureCase{"BadCrc", "12345678", 500, "Invalid source file for transferring."},
                      FailureCase{"MediumTooSmall", "", 1, "Not enough free space on media."},
                      // Its own text: the medium has room, the source is what is wrong.
                      FailureCase{"NotAZip", "", 500, "The downloaded service is not a zip archive.",
                                  "<html>502 Bad Gateway</html>"},
                      FailureCase{"NotAZipWithItsOwnCrc", "true", 500,
                                  "The downloaded service is not a zip archive.",
                                  "<html>502 Bad Gateway</html>"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

class TransferCrcText : public Transfer, public ::testing::WithParamInterface<testsupport::CrcText> {};

// The download's reading of the text decides: what it verified is written.
TEST_P(TransferCrcText, DecidesWhetherTheArchiveIsWritten) {
  // Has to be set before navLine(), which calls it with the archive's real CRC; the empty argument
  // is then ignored.
  crcText_ = GetParam().text;
  auto line = navLine("");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  // One flag drives all three checks: an accepted text means success and files on the medium, a
  // refused one means the error and no files.
  EXPECT_EQ(GetParam().accepted, logHas("Transferring successful"));
  EXPECT_EQ(GetParam().accepted, fs::exists(fs::path(vol_) / "readme.txt"));
  EXPECT_EQ(!GetParam().accepted,
            logHas("Transferring error [" + line->toString() + "] [Invalid source file for transferring."));
}

INSTANTIATE_TEST_SUITE_P(Texts, TransferCrcText, ::testing::ValuesIn(testsupport::crcTexts()),
                         [](const ::testing::TestParamInfo<testsupport::CrcText>& info) {
                           return std::string(info.param.name);
                         });

// Writes into `path` until the medium takes no more, then gives back `room` bytes.
void fillUp(const fs::path& path, uintmax_t room) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  const std::string block(4096, 'f');
  // Flushing after each block pushes it out of the stdio buffer, so the loop ends when the medium
  // is full and not some blocks later.
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  const uintmax_t size = fs::file_size(path);
  // Rounding down to whole blocks gives back at least `room`. With a size of 200000 and a room of
  // 4096, 195904 becomes 47 blocks or 192512 bytes, which frees 7488. A file no larger than `room`
  // is cut to 0, as the unsigned subtraction would otherwise wrap.
  fs::resize_file(path, size > room ? (size - room) / 4096 * 4096 : 0);
}

std::vector<std::string> uidsOf(const metaData::MetaDataList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.u);
  return out;
}

struct FullCase {
  const char* name;
  bool otherRecord;  // the medium holds another service's entry already
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class TransferOntoAFullMedium : public Transfer, public ::testing::WithParamInterface<FullCase> {};

// The writer's files fit, the medium's record does not: the transfer fails
// with a text for the user and the record the medium had stays whole.
TEST_P(TransferOntoAFullMedium, FailsAndKeepsTheRecordTheMediumHad) {
  // Spelled out because vol_ is only set by navLine(), while the small volume must be in place
  // before the mount and before the old record is written.
  const fs::path root = dir_ / "media" / "NAV";
  FullVolume volume(root, 256 * 1024);
  REQUIRE_FULL_VOLUME(volume);
  std::string old;
  if (GetParam().otherRecord)
    old = writeKel(root.string() + "/", {{"C2", "O1", "2011", "2020-01-01", "2999-01-01", {"/other.bin"}}});
  entries_ = {{"nav/a.bin", "a"}};
  // A long text makes the new record larger than the room left.
  auto line = navLine("true", FolderMediaLayer::fat32(), {{"avionics_desc", std::string(20000, 'a')}});
  // Filling comes after navLine(), which still needs the volume. Between 4096 and 8191 bytes of
  // the filler are given back: enough for the one byte of nav/a.bin, too little for a record with
  // a 20000-byte text.
  fillUp(root / "filler", 4096);
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_EQ("a", testsupport::readFile(root / "nav" / "a.bin")) << "the writer's files fit";
  EXPECT_TRUE(logHas("ERROR: The metadata file was not created: No space left on device"));
  EXPECT_TRUE(logHas("Caught exception: Unable to write the metadata file onto the device."));
  EXPECT_EQ(1u, count("[EV_PROGRAM_ERROR]"));
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_FALSE(logHas("[EV_PROGRAM_COMPLETED]"));
  // The unfinished record must not stay behind on the medium.
  EXPECT_FALSE(fs::exists(root / ".kel.tmp"));
  const auto device = devices_->getById(fatId(vol_));
  ASSERT_TRUE(device);
  if (GetParam().otherRecord) {
    // Both copies have to survive: the file byte for byte, and the device's list in memory, which
    // must not name the line whose record failed. The list is read under the device's mutex.
    EXPECT_EQ(old, testsupport::readFile(root / ".kel"));
    std::lock_guard<std::mutex> lock(device->metaDataMutex);
    EXPECT_EQ(std::vector<std::string>{"O1"}, uidsOf(device->metaDataList));
  } else {
    EXPECT_FALSE(fs::exists(root / ".kel"));
  }
  EXPECT_EQ(0, counter->load());
  EXPECT_EQ(3, line->currentState());
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferOntoAFullMedium,
                         ::testing::Values(FullCase{"OtherServicesOnTheMedium", true},
                                           FullCase{"NothingRecordedBefore", false}),
                         [](const ::testing::TestParamInfo<FullCase>& info) {
                           return std::string(info.param.name);
                         });

// The live bindings, but the device is gone once the record is written.
class PulledAfterTheRecord : public LineupNeighbours {
 public:
  // Keeps a reference only, so the live bindings must outlive this object.
  explicit PulledAfterTheRecord(LineupNeighbours& live) : live_(live) {}
  // The loss shows in two answers, an empty folder here and an unknown device in deviceKnown().
  // The other calls are still passed on.
  std::string stageDir(const std::string& id) override { return gone_ ? "" : live_.stageDir(id); }
  void pickStageFolder(const std::string& id, const std::string& pick) override {
    live_.pickStageFolder(id, pick);
  }
  boost::shared_ptr<MediaWriter> createWriter(int category) override { return live_.createWriter(category); }
  bool deviceKnown(const std::string& id) override { return !gone_ && live_.deviceKnown(id); }
  std::string deviceLabel(const std::string& id) override { return live_.deviceLabel(id); }
  void setTransferInProgress(bool on) override { live_.setTransferInProgress(on); }
  void addServiceMeta(const std::string& id, const std::map<std::string, std::string>& texts,
                      const std::vector<metaData::FileData>& files,
                      const std::vector<std::string>& changed) override {
    live_.addServiceMeta(id, texts, files, changed);
    // Set after the live call, so the record is written while the device still counts as present.
    // If that call throws, the device stays present.
    gone_ = true;
  }
  void delMetaData(const std::string& id) override { live_.delMetaData(id); }
  void programDevice(const std::string& id, const std::string& lineId, SvcInfo& info) override {
    // Counted before the call is passed on, so a call that throws is counted too.
    ++programCalls;
    live_.programDevice(id, lineId, info);
  }
  int programCalls = 0;

 private:
  LineupNeighbours& live_;
  bool gone_ = false;
};

TEST_F(Transfer, ADeviceGoneOnceItsRecordIsWrittenLeavesTheTransferSuccessful) {
  auto line = navLine("true");
  PulledAfterTheRecord pulled(LineupNeighbours::current());
  // Bound after navLine(), because bindNeighbours() in there sets the live bindings that this
  // object wraps.
  LineupNeighbours::bind(&pulled);
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_NE(std::string::npos, testsupport::readFile(fs::path(vol_) / ".kel").find("N1_2011"));
  EXPECT_TRUE(logHas("Transferring successful"));
  EXPECT_FALSE(logHas("[EV_PROGRAM_ERROR]"));
  // The step after the record is still reached, once, and its finding no device must not turn the
  // result into an error.
  EXPECT_EQ(1, pulled.programCalls);
}

// Each queued transfer writes into the folder its own request picked; a
// refused request changes nothing.
TEST_F(Transfer, QueuedTransfersKeepTheFolderTheyWereAskedFor) {
  // Set before navLine() so that N2 gets its rows along with N1.
  moreUids_ = {"N2"};
  auto first = navLine("true");
  auto second = ActiveUserList::instance()->getUser("pilot")->getService("N2_2011");
  ASSERT_TRUE(second);
  const std::string target = fatId(vol_);
  std::string body;
  EXPECT_EQ(0, program({{"id", "N1_2011"}, {"target", target}, {"rel", "one"}}, body));
  // The line is queued already with "one". The refusal must leave that pick alone, which the last
  // check proves by finding no "moved" folder.
  EXPECT_EQ(202, program({{"id", "N1_2011"}, {"target", target}, {"rel", "moved"}}, body));
  EXPECT_EQ("Service already transferring.", body);
  // The value is ../../etc in percent encoding. Being refused, it must not queue N2, or the next
  // request would be told that the line is already transferring.
  EXPECT_EQ(202, program({{"id", "N2_2011"}, {"target", target}, {"rel", "..%2F..%2Fetc"}}, body));
  EXPECT_EQ("The selected folder is not on the device.", body);
  EXPECT_EQ(0, program({{"id", "N2_2011"}, {"target", target}, {"rel", "two"}}, body));
  // Both jobs run only after both requests, so a pick shared between the lines would send the
  // first archive into "two".
  runQueued(*first);
  runQueued(*second);
  EXPECT_EQ(2u, count("Transferring successful"));
  for (const auto& e : entries_) {
    EXPECT_TRUE(fs::exists(fs::path(vol_) / "one" / e.first)) << e.first;
    EXPECT_TRUE(fs::exists(fs::path(vol_) / "two" / e.first)) << e.first;
  }
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "moved"));
}

// A card adaptor has no folders: a picked folder is no reason to refuse it.
TEST_F(Transfer, AFolderPickedForACardIsIgnored) {
  // The options and the plugged card must be ready before navLine(), which passes the options to
  // the device manager and runs the poll.
  options_.clientType = "riri_win";
  options_.adaptors = [](int kind, uint8_t bus, uint8_t addr) -> boost::shared_ptr<Device> {
    return boost::make_shared<TestAdaptor>(getdevices::formatvidpid(bus, addr),
                                           static_cast<Device::DT_TYPE>(kind), true);
  };
  // The last two values are the bus and address, from which formatvidpid(1, 5) below builds the
  // same id as the adaptor's.
  usb_->plug(0x0E39, 0x1250, 1, 5);
  auto line = navLine("true");
  const std::string card = getdevices::formatvidpid(1, 5);
  ASSERT_TRUE(devices_->getById(card));
  std::string body;
  EXPECT_EQ(0, program({{"id", "N1_2011"}, {"target", card}, {"rel", "nav"}}, body));
  EXPECT_EQ("", body);
  EXPECT_EQ(6, line->currentState());
  EXPECT_EQ("", line->stagePick());
  // The job is never run here, so the line has to be taken off the static queue by hand.
  ServiceLine::m_processQueue.removeService(line);
}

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
  // The order matters, because all cases share one line. The refusals come first and must leave it
  // unqueued, so that "queued" can succeed; only then can "queued already" be refused. A line may
  // be named by id or by uid and version: N1 with 2011 is N1_2011.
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
  // The refused last request has changed neither the queued state nor the target.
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
  // Written after navLine() because vol_ is not known earlier; the job is what reads and merges
  // this list.
  testsupport::writeFile(fs::path(vol_) / "filelist.txt",
                         "Primus Elite ELP\r\n  \r\nBlue CD 2302\r\n1\r\nCHARTS.BIN\r\n");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Transferring successful"));
  // The medium's names stay in front and the pack's follow, so the count goes from 1 and 2 to 3.
  // The title line is the pack's, 2303 in place of 2302.
  EXPECT_EQ("Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n3\r\nCHARTS.BIN\r\nNAV.DB\r\nNAV.IDX\r\n",
            testsupport::readFile(fs::path(vol_) / "filelist.txt"));
  EXPECT_EQ(entries_["NAV.DB"], testsupport::readFile(fs::path(vol_) / "NAV.DB"));
  EXPECT_EQ("charts", testsupport::readFile(fs::path(vol_) / "CHARTS.BIN"));
  EXPECT_NE(std::string::npos, testsupport::readFile(fs::path(vol_) / ".kel").find("NAV.IDX"));
  // The pack is unpacked in a folder named after the line's id, which must be gone once its files
  // are on the medium.
  EXPECT_FALSE(fs::exists(fs::path(ActiveUserList::instance()->getTempDirectory()) / line->getID()));
}

TEST_F(Transfer, AFlatPackAimedBelowTheRootFailsAndLeavesNoTemporaryFolder) {
  processes_ = {"oem_honeywell_elite_flatpack"};
  entries_ = {{"filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n"}, {"NAV.DB", "n"}};
  // The destination column puts the target below the root, where a flat pack is refused.
  auto line = navLine("true", FolderMediaLayer::fat32(), {{"destination_dir", "nav"}});
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Trying to program to non-root folder. [" + vol_ + "nav]"));
  EXPECT_TRUE(logHas("[EV_PROGRAM_ERROR]"));
  EXPECT_TRUE(logHas("Primus Elite transferring stopped. Service is mis-configured."));
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "nav" / "filelist.txt"));
  // A failed job has to clear its temporary folder just as a successful one does.
  EXPECT_FALSE(fs::exists(fs::path(ActiveUserList::instance()->getTempDirectory()) / line->getID()));
}

// The line's id names the temporary unpack folder: an id from the maker that
// is not one plain name must not lead the unpack elsewhere.
TEST_F(Transfer, AFlatPackWhoseIdIsNoPlainNameIsRefusedBeforeTheMediumIsTouched) {
  // The erase process is there to test the order: if old files were erased before the id is
  // checked, OLD.DB would be lost although nothing replaces it.
  processes_ = {"oem_honeywell_elite_flatpack", "oem_erase_old_dir"};
  uid_ = "../../outside";
  entries_ = {{"filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n"}, {"NAV.DB", "n"}};
  auto line = navLine("true");
  testsupport::writeFile(fs::path(vol_) / "OLD.DB", "old");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  ASSERT_EQ("", transfer(*line, counter));
  EXPECT_TRUE(logHas("Transferring error [" + line->toString() + "] [Transfer unpacking failed]"));
  EXPECT_TRUE(logHas("Unsafe service id '../../outside_2011' for an unpack folder."));
  // This is where the id ../../outside_2011 would lead when joined to the temporary directory: two
  // levels above it.
  EXPECT_FALSE(
      fs::exists(fs::path(ActiveUserList::instance()->getTempDirectory()) / ".." / ".." / "outside_2011"));
  EXPECT_FALSE(fs::exists(fs::path(vol_) / "NAV.DB"));
  EXPECT_EQ("old", testsupport::readFile(fs::path(vol_) / "OLD.DB"));
}

}  // namespace
