/*
 * Runs a device over a temporary folder standing in for a medium and checks how the service record
 * in `.kel` is read, replaced, pruned and deleted. A typical test writes a starting document,
 * calls one device method, then parses the file afresh and compares it with the device's own list,
 * so disk and memory are judged separately. Volumes that override the read-back step let tests
 * start a second reader midway or fail a file. Other tests measure reading through the process's
 * I/O counters, which must be sampled just before and just after the call.
 */
#include "CalcCRC.h"
#include "Hold.h"
#include "LineupDb.h"
#include "TestDevice.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <utility>

namespace fs = boost::filesystem;

namespace {

// The medium's root lies one level below dir_, so tests can also place files beside it, off the
// medium. The stage folder exists from the start, but it plays no part until a test sets stageDir.
class DeviceMetaTest : public LineupDb {
 protected:
  DeviceMetaTest() : root_(dir_ / "medium"), vol(root_.string()) {
    fs::create_directories(root_ / "stage");
    vol.setMediaId("42");
  }
  // An entry with one recorded file (the file need not exist).
  static metaData::ServiceMetaData entry(const std::string& u, const std::string& s) {
    // Only the path and a size of 3 are given for the file, which suits the three-byte bodies
    // "abc" and "old". Tests that need real checksums set fullPath and let recordFileFromMedium
    // fill in the rest.
    metaData::ServiceMetaData e;
    e.u = u;
    e.s = s;
    e.v = "2011";
    e.a = "GNS";
    metaData::FileData f;
    f.fp = "/" + u + ".bin";
    f.fs = 3;
    e.files.push_back(f);
    return e;
  }
  // Must return void, as a failing ASSERT_TRUE returns from the function it stands in. It then
  // leaves this helper only; the calling test goes on, with the failure noted.
  static void writeDoc(const fs::path& folder, const metaData::MetaDataList& list) {
    ASSERT_TRUE(metaData::writemetaDataFile(metaData::metaDataListTojson(list), folder.string()));
  }
  // Keeps the list's order, so comparing with the result checks the sequence of entries as well as
  // which ones are there.
  static std::vector<std::string> uids(const metaData::MetaDataList& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.u);
    return out;
  }
  // Parses the file itself rather than asking the device, so a test notices when the device's list
  // and the document on disk have drifted apart.
  metaData::MetaDataList onMedium() const {
    return metaData::jsonToMetaDataList(testsupport::readFile(root_ / ".kel"));
  }

  // Must stay declared before vol: members are initialised in declaration order, and vol's
  // constructor argument is taken from root_.
  fs::path root_;
  TestDevice vol;
};

}  // namespace

TEST_F(DeviceMetaTest, StagedFileWinsOverTheRootsFile) {
  // Both documents describe the same service under different u values, so the u that comes back
  // tells which of the two files was read.
  writeDoc(root_, {entry("ROOT", "Nav")});
  writeDoc(root_ / "stage", {entry("STAGED", "Nav")});
  vol.stageDir = (root_ / "stage").string();
  vol.checkDeviceServices();
  EXPECT_EQ(std::vector<std::string>{"STAGED"}, uids(vol.metaDataList));
  EXPECT_EQ(vol.stageDir, vol.metaDataDir);
  EXPECT_EQ(testsupport::readFile(root_ / "stage" / ".kel"), vol.rawMetaData);

  // With the staged file gone, the next read falls back to the root, and metaDataDir follows to
  // show where the current list came from.
  fs::remove(root_ / "stage" / ".kel");
  vol.updateMetaData();
  EXPECT_EQ(std::vector<std::string>{"ROOT"}, uids(vol.metaDataList));
  EXPECT_EQ(root_.string(), vol.metaDataDir);
  EXPECT_EQ("ROOT", vol.metaDataJsonRaw()["ss"][0]["u"].asString());

  // With neither file left, the earlier list, text and folder must all be cleared rather than kept
  // from the last good read. The path in the message is the root's, not the stage's.
  fs::remove(root_ / ".kel");
  vol.updateMetaData();
  EXPECT_TRUE(vol.metaDataList.empty());
  EXPECT_EQ("", vol.rawMetaData);
  EXPECT_EQ("", vol.metaDataDir);
  EXPECT_TRUE(logHas("couldn't find metadata file: '" + (root_ / ".kel").string() + "'"));
}

TEST_F(DeviceMetaTest, FilesFailingTheirChecksAreRemovedShortOnesKept) {
  // The first two texts parse but fail the integrity check, so the device deletes the file from
  // whichever folder it was read. The last, "{}", gives an empty list as well, yet its file stays
  // on disk.
  struct Case {
    const char* where;
    std::string text;
    bool kept;
  } cases[] = {{"", "{\"ss\":[],\"v\":\"1.1\",\"z\":\"00000000\"}", false},
               {"stage", "{\"ss\":[],\"v\":\"1.1\",\"z\":\"00000000\"}", false},
               {"", "{}", true}};
  vol.stageDir = (root_ / "stage").string();
  for (const Case& c : cases) {
    const fs::path file = root_ / c.where / ".kel";
    testsupport::writeFile(file, c.text);
    vol.updateMetaData();
    EXPECT_EQ(c.kept, fs::exists(file)) << c.where << c.text;
    EXPECT_TRUE(vol.metaDataList.empty());
    EXPECT_EQ("", vol.rawMetaData);
    // Leaves no document behind for the next case, where a leftover in the stage folder would be
    // read before the root's. When the device has already deleted the file, this call just returns
    // false.
    fs::remove(file);
  }
  EXPECT_TRUE(logHas("The metadata file does not pass its integrity checks. Removing the file."));
  EXPECT_TRUE(logHas("metadata file removed " + (root_ / "stage" / ".kel").string()));
  EXPECT_TRUE(logHas("Meta data string empty."));
}

TEST_F(DeviceMetaTest, StartUpDiskAndAdaptorsKeepNoMetaData) {
  TestDevice startUp((dir_ / "Macintosh HD").string());
  TestDevice card(root_.string(), Device::DT_MK2);
  writeDoc(root_, {entry("ROOT", "Nav")});
  fs::create_directories(dir_ / "Macintosh HD");
  writeDoc(dir_ / "Macintosh HD", {entry("SYS", "Nav")});
  testsupport::writeFile(root_ / "ROOT.bin", "abc");
  testsupport::writeFile(dir_ / "Macintosh HD" / "SYS.bin", "abc");
  // The whole text is kept, not just its u values, so that even a rewrite with the same entries
  // but other bytes would show at the end.
  const std::string before = testsupport::readFile(dir_ / "Macintosh HD" / ".kel");

  for (TestDevice* d : {&startUp, &card}) {
    d->updateMetaData();
    EXPECT_TRUE(d->metaDataList.empty());
    auto e = entry("NEW", "Charts");
    e.files[0].fullPath = d->getRootPath() + "/ROOT.bin";
    d->addServiceMeta(e);
    EXPECT_TRUE(d->metaDataList.empty());
  }
  // For this device type the delete does nothing: the document written to root_ is still there
  // afterwards with its one entry.
  card.delMetaDataFile();
  EXPECT_TRUE(fs::exists(root_ / ".kel"));
  EXPECT_EQ(std::vector<std::string>{"ROOT"}, uids(onMedium()));
  EXPECT_EQ(before, testsupport::readFile(dir_ / "Macintosh HD" / ".kel"));
}

TEST_F(DeviceMetaTest, RecordedServiceReplacesItsServiceAndTypeWithCheckedFiles) {
  testsupport::writeFile(root_ / "A.bin", "old");
  testsupport::writeFile(root_ / "B.bin", "old");
  testsupport::writeFile(root_ / "C.bin", "old");
  // The new entry has u "A" and service "Charts". It pushes out the old A by its u and B by its
  // service, while C shares neither and stays, giving C, A with the new entry last. C.bin is three
  // bytes long, as recorded, so C also passes the check of the other entries' files.
  writeDoc(root_, {entry("A", "Nav"), entry("B", "Charts"), entry("C", "Terrain")});
  fs::create_directories(root_ / "data" / "folder");
  // Longer than 8192 bytes on purpose: sh covers the first 8192 and fh all 9000, so the two
  // checksums are taken over different ranges and a mix-up would show.
  const std::string body(9000, 'q');
  testsupport::writeFile(root_ / "data" / "a.bin", body);

  metaData::ServiceMetaData e = entry("A", "Charts");
  e.files.clear();
  // One regular file, one that does not exist and one folder. The last two are logged and left
  // out, and the entry is still written with the first.
  e.files.emplace_back(root_.string() + "/data/a.bin", 0, "");
  e.files.emplace_back(root_.string() + "/data/gone.bin", 0, "");
  e.files.emplace_back(root_.string() + "/data/folder", 0, "");
  vol.addServiceMeta(e);

  const metaData::MetaDataList written = onMedium();
  // The extra parentheses are needed because the preprocessor would take the comma inside the
  // braces as a separator between macro arguments.
  ASSERT_EQ((std::vector<std::string>{"C", "A"}), uids(written));
  ASSERT_EQ(1u, written[1].files.size());
  const metaData::FileData& f = written[1].files[0];
  // The full path handed in is stored relative to the medium's root, so the record does not depend
  // on where the volume is mounted.
  EXPECT_EQ("/data/a.bin", f.fp);
  EXPECT_EQ(body.size(), f.fs);
  EXPECT_EQ(CalcCRC::crcToString(CalcCRC::CalcCRC32Q(body.data(), 8192)), f.sh);
  EXPECT_EQ(CalcCRC::crcToString(CalcCRC::CalcCRC32Q(body.data(), body.size())), f.fh);
  EXPECT_EQ(root_.string(), vol.metaDataDir);
  EXPECT_EQ(uids(written), uids(vol.metaDataList));
  EXPECT_TRUE(logHas("File is missing (" + root_.string() + "/data/gone.bin) for GNS - Charts (A_2011)"));
  EXPECT_TRUE(logHas("Skipping meta data on non-regular file: " + root_.string() + "/data/folder"));

  // The device's copy of the document is the one it last read.
  vol.updateMetaData();
  EXPECT_EQ(testsupport::readFile(root_ / ".kel"), vol.rawMetaData);
}

TEST_F(DeviceMetaTest, EntryWithoutFilesLeavesTheListAsItWas) {
  testsupport::writeFile(root_ / "A.bin", "old");
  writeDoc(root_, {entry("A", "Nav")});
  // The same u and service as the recorded entry, so it would normally replace it. Its only file
  // does not exist, and with nothing to record the old entry must survive along with its /A.bin.
  metaData::ServiceMetaData e = entry("A", "Nav");
  e.files.clear();
  e.files.emplace_back("/nowhere.bin", 0, "");
  vol.addServiceMeta(e);
  const auto written = onMedium();
  ASSERT_EQ(std::vector<std::string>{"A"}, uids(written));
  EXPECT_EQ("/A.bin", written[0].files[0].fp);
  EXPECT_TRUE(logHas("No files found for GNS - Nav (A_2011)"));
}

TEST_F(DeviceMetaTest, LargeFilesKeepOnlyTheirHeadCrc) {
  // The limit itself still gets a full checksum and one byte more does not. Both rounds use the
  // same u and service, so the second entry replaces the first and the list stays at one.
  for (uint64_t size : {metaData::kMaxFullCrcSize, metaData::kMaxFullCrcSize + 1}) {
    const fs::path big = root_ / "big.bin";
    testsupport::writeFile(big, "");
    // Growing an empty file gives the wanted size without writing its contents, and the added
    // range reads back as zero bytes. That is why the head checksum below is expected to be all
    // zeros for both sizes.
    fs::resize_file(big, size);
    metaData::ServiceMetaData e = entry("BIG", "Nav");
    e.files = {metaData::FileData(big.string(), 0, "")};
    vol.addServiceMeta(e);
    const auto written = onMedium();
    ASSERT_EQ(1u, written.size());
    const metaData::FileData& f = written[0].files.at(0);
    EXPECT_EQ(size, f.fs);
    EXPECT_EQ("00000000", f.sh);
    EXPECT_EQ(size == metaData::kMaxFullCrcSize, !f.fh.empty()) << size;
  }
}

TEST_F(DeviceMetaTest, RemovingTheFileIsLoggedEitherWay) {
  writeDoc(root_, {entry("A", "Nav")});
  vol.delMetaDataFile();
  EXPECT_FALSE(fs::exists(root_ / ".kel"));
  EXPECT_TRUE(logHas("metadata file removed " + (root_ / ".kel").string()));
  // The file is already gone, so this second call takes the failure path. The expected text stops
  // after "reason: " because what follows comes from the system.
  vol.delMetaDataFile();
  EXPECT_TRUE(logHas("metadata file removal failed " + (root_ / ".kel").string() + "  reason: "));
}

TEST_F(DeviceMetaTest, RawTextSetsTheListUnlessEmpty) {
  const std::string doc = metaData::metaDataListTojson({entry("A", "Nav")});
  vol.setRawMetaData(doc);
  EXPECT_EQ(std::vector<std::string>{"A"}, uids(vol.metaDataList));
  // Empty text is ignored rather than taken as an empty document: the earlier text and list both
  // stay. metaDataDir is still empty because the text was handed over, not read from a folder.
  vol.setRawMetaData("");
  EXPECT_EQ(doc, vol.rawMetaData);
  EXPECT_EQ(std::vector<std::string>{"A"}, uids(vol.metaDataList));
  EXPECT_EQ("", vol.metaDataDir);

  // Assigned straight to the field, past setRawMetaData, so the broken text reaches
  // metaDataJsonRaw. That call must log the parse error and return a null value instead of
  // throwing.
  vol.rawMetaData = "{broken";
  EXPECT_TRUE(vol.metaDataJsonRaw().isNull());
  EXPECT_TRUE(logHas("Failed to parse json string; "));
}

TEST_F(DeviceMetaTest, AVolumeWithoutARootTouchesNoWorkingFolderFile) {
  TestDevice rootless;
  rootless.setMediaId("7");
  testsupport::writeFile(root_ / "A.bin", "abc");
  // Without a root, the record's path could come out as a bare ".kel" in the working folder. A
  // file already there would make the result meaningless, and the clean-up further down would
  // delete it.
  ASSERT_FALSE(fs::exists(".kel"));
  metaData::ServiceMetaData e = entry("A", "Nav");
  e.files = {metaData::FileData((root_ / "A.bin").string(), 0, "")};
  rootless.addServiceMeta(e);
  // The answer is stored before the file is removed, so a failing run leaves nothing behind in the
  // working folder.
  const bool written = fs::exists(".kel");
  fs::remove(".kel");
  EXPECT_FALSE(written);
  EXPECT_TRUE(rootless.metaDataList.empty());
}

namespace {

// Read calls the process has made so far.
long readCalls() {
  // The file holds lines such as "syscr: 120", read here as pairs of a name and a number. The
  // count covers all threads of the process, so callers compare two samples; -1 means the name was
  // not found.
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

}  // namespace

// The record proves the medium holds the data, so each file is read back, but in
// large pieces, not in the medium's blocks.
TEST_F(DeviceMetaTest, WrittenFilesAreReadBackOnceInLargePieces) {
  std::string body(8 << 20, '\0');
  // With i * 7 alone, every 4 KiB block would be the same. Adding i >> 12 raises each block by one
  // over the block before it: byte 0 is 0 and byte 4096 is 28673, which is 1 modulo 256.
  // Neighbouring blocks swapped or read twice would thus change the checksum.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 12));
  testsupport::writeFile(root_ / "data" / "big.bin", body);
  metaData::ServiceMetaData e = entry("A", "Nav");
  e.files = {metaData::FileData((root_ / "data" / "big.bin").string(), 0, "")};

  // Sampled after the test has written its own file, so that only the reads made while recording
  // are counted.
  const long before = readCalls();
  ASSERT_GE(before, 0) << "no read count for this process";
  ASSERT_TRUE(vol.addServiceMeta(e));
  const long calls = readCalls() - before;

  // 8 MiB in 1 MiB reads, the end, and the metadata file; in 4 KiB blocks it is 2048.
  EXPECT_LT(calls, 64);
  const auto written = onMedium();
  ASSERT_EQ(1u, written.size());
  const metaData::FileData& f = written[0].files.at(0);
  EXPECT_EQ(body.size(), f.fs);
  EXPECT_EQ(CalcCRC::crcToString(CalcCRC::CalcCRC32Q(body.data(), 8192)), f.sh);
  EXPECT_EQ(CalcCRC::crcToString(CalcCRC::CalcCRC32Q(body.data(), body.size())), f.fh);
}

// What a link leads to is not the medium's, wherever it leads.
TEST_F(DeviceMetaTest, LinkedFilesAreNotRecorded) {
  testsupport::writeFile(root_ / "data" / "real.bin", "real");
  testsupport::writeFile(dir_ / "away" / "secret.bin", "secret");
  fs::create_symlink(root_ / "data" / "real.bin", root_ / "data" / "inside.lnk");
  fs::create_symlink(dir_ / "away" / "secret.bin", root_ / "data" / "outside.lnk");
  // Here the last path component, secret.bin, is a regular file and only its parent is a link.
  // Looking at the file alone would not reveal it, which is why this case expects a message of its
  // own.
  fs::create_directory_symlink(dir_ / "away", root_ / "away.lnk");
  const struct {
    const char* rel;
    const char* log;
  } cases[] = {{"/data/inside.lnk", "Skipping meta data on non-regular file: "},
               {"/data/outside.lnk", "Skipping meta data on non-regular file: "},
               {"/away.lnk/secret.bin", "Skipping meta data on a file off the medium: "}};
  metaData::ServiceMetaData e = entry("A", "Nav");
  e.files = {metaData::FileData((root_ / "data" / "real.bin").string(), 0, "")};
  for (const auto& c : cases) e.files.emplace_back(root_.string() + c.rel, 0, "");
  // Refused files do not make the call fail: it returns true and records the one real file.
  ASSERT_TRUE(vol.addServiceMeta(e));

  const auto written = onMedium();
  ASSERT_EQ(1u, written.size());
  ASSERT_EQ(1u, written[0].files.size());
  EXPECT_EQ("/data/real.bin", written[0].files[0].fp);
  for (const auto& c : cases) EXPECT_TRUE(logHas(c.log + root_.string() + c.rel)) << c.rel;
}

// A transfer that erased the old data takes other services' files with it: their
// entries keep only the files still there as recorded, and go with none left.
TEST_F(DeviceMetaTest, OtherServicesKeepOnlyTheFilesStillOnTheMedium) {
  // Writes the files and has their size and checksums taken from disk, so that the later
  // comparison is against true values. It uses EXPECT_TRUE because an ASSERT cannot stand in a
  // function that returns a value.
  const auto recorded = [&](const std::string& u, const std::string& s,
                            const std::vector<std::string>& rels) {
    metaData::ServiceMetaData e = entry(u, s);
    e.files.clear();
    for (const std::string& rel : rels) {
      testsupport::writeFile(root_.string() + rel, "data of " + rel);
      metaData::FileData f(root_.string() + rel, 0, "");
      EXPECT_TRUE(metaData::recordFileFromMedium(f, root_.string()));
      e.files.push_back(f);
    }
    return e;
  };
  // ERASED loses both files and goes. PART loses its first file to the removal and its second to
  // the changed bytes, keeping /o/3.bin. WHOLE is untouched, and OLD gives way to NEW because both
  // are "Nav".
  writeDoc(root_, {recorded("ERASED", "Terrain", {"/t/1.bin", "/t/2.bin"}),
                   recorded("PART", "Obstacles", {"/o/1.bin", "/o/2.bin", "/o/3.bin"}),
                   recorded("WHOLE", "Charts", {"/c/1.bin"}), recorded("OLD", "Nav", {"/n/old.bin"})});
  fs::remove_all(root_ / "t");
  fs::remove(root_ / "o" / "1.bin");
  // Both texts are 16 bytes long, so comparing sizes would find nothing; only the checksums tell
  // them apart.
  testsupport::writeFile(root_ / "o" / "2.bin", "data of /o/2.bix");  // same size, other bytes

  testsupport::writeFile(root_ / "n" / "new.bin", "new");
  metaData::ServiceMetaData e = entry("NEW", "Nav");
  e.files = {metaData::FileData((root_ / "n" / "new.bin").string(), 0, "")};
  // No changed places are passed, so the files of all the other entries are checked.
  ASSERT_TRUE(vol.addServiceMeta(e));

  const auto written = onMedium();
  ASSERT_EQ((std::vector<std::string>{"PART", "WHOLE", "NEW"}), uids(written));
  ASSERT_EQ(1u, written[0].files.size());
  EXPECT_EQ("/o/3.bin", written[0].files[0].fp);
  EXPECT_EQ(1u, written[1].files.size());
  EXPECT_EQ(uids(written), uids(vol.metaDataList));
}

namespace {

// A volume whose next read of the record can be held at its first step, and
// whose read-back of a written file can run something first.
class HeldReadVolume : public TestDevice {
 public:
  explicit HeldReadVolume(const std::string& root) : TestDevice(root) {}
  std::string getStageDir() override {
    // The exchange tests and clears the flag in one step, so a single caller is held and later
    // reads pass straight through, whichever thread they come from.
    if (holdNextRead.exchange(false)) readHold.enter();
    return TestDevice::getStageDir();
  }
  std::function<void()> beforeReadBack;
  std::atomic<bool> holdNextRead{false};
  Hold readHold;

 protected:
  metaData::ReadBack readBack(metaData::FileData& file, const std::string& root) override {
    // Empties the member before running the callback, so it runs once, for the first file read
    // back, and not again for later ones.
    if (beforeReadBack) std::exchange(beforeReadBack, nullptr)();
    return TestDevice::readBack(file, root);
  }
};

}  // namespace

// A sign-in or a services sync reads the record again while a transfer records
// its service: every other entry must reach the medium.
TEST_F(DeviceMetaTest, ARecordReadMeanwhileLeavesEveryEntryInTheNewRecord) {
  HeldReadVolume held(root_.string());
  testsupport::writeFile(root_ / "A.bin", "abc");
  testsupport::writeFile(root_ / "B.bin", "abc");
  testsupport::writeFile(root_ / "new.bin", "new");
  const auto recordedOnMedium = [&](const std::string& u, const std::string& s) {
    metaData::ServiceMetaData e = entry(u, s);
    e.files[0].fullPath = root_.string() + e.files[0].fp;
    EXPECT_TRUE(metaData::recordFileFromMedium(e.files[0], root_.string()));
    return e;
  };
  writeDoc(root_, {recordedOnMedium("A", "Nav"), recordedOnMedium("B", "Terrain")});
  held.updateMetaData();
  ASSERT_EQ((std::vector<std::string>{"A", "B"}), uids(held.metaDataList));

  std::future<void> reader;
  bool readerHeld = false;
  // Runs in the middle of addServiceMeta, before the new file is read back. The hold is armed
  // before the thread starts, as otherwise the reader could slip past it; then the callback waits
  // until the reader is inside its read.
  held.beforeReadBack = [&] {
    held.holdNextRead = true;
    reader = std::async(std::launch::async, [&] { held.updateMetaData(); });
    readerHeld = held.readHold.awaitEntered(std::chrono::seconds(60));
    // The mutex is not recursive, so this lock also requires that addServiceMeta does not hold it
    // while reading files back. At this point the visible list must still be A and B, without the
    // unfinished C.
    std::lock_guard<std::mutex> lock(held.metaDataMutex);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), uids(held.metaDataList)) << "the list the others see";
  };
  metaData::ServiceMetaData e = entry("C", "Charts");
  e.files = {metaData::FileData((root_ / "new.bin").string(), 0, "")};
  bool written = false;
  // Recording has to complete while the reader is still stopped; if it waited for that read, the
  // two would block each other.
  EXPECT_TRUE(held.readHold.finishesWhileHeld([&] { written = held.addServiceMeta(e); }));
  // Waits for the late reader to finish, so the lists below are compared after both threads are
  // done. A reader that kept what it saw at its start would drop C here.
  reader.get();
  ASSERT_TRUE(readerHeld);
  ASSERT_TRUE(written);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), uids(onMedium()));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), uids(held.metaDataList));
}

namespace {

// Bytes the process has read so far, from the page cache or the medium.
long long bytesRead() {
  // Counts bytes handed over by read calls, so a file read through a memory mapping would not show
  // up in this number.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace

// A transfer can spoil only the entries with files where it erased or wrote:
// those are checked, the others carried over unread.
TEST_F(DeviceMetaTest, OnlyFilesWhereTheTransferChangedSomethingAreReadBack) {
  const std::string root = root_.string();
  fs::create_directories(root_ / "navdb");
  // The link's target is relative and is resolved from the folder holding the link, so /lnk/c.bin
  // and /navdb/c.bin are the same file.
  fs::create_directory_symlink("navdb", root_ / "lnk");
  // Only navdb is reported as changed. The first three are recorded under it in some spelling and
  // no longer match, so they go; the fourth is checked and matches. The last shares just the
  // letters "navdb", not the folder: its bytes differ, yet it is kept, which shows that it was not
  // read.
  const struct Case {
    const char* name;
    const char* recorded;  // where the entry's file is recorded
    const char* change;    // "" untouched, "erase", "alter" (same size, other bytes)
    bool kept;
  } cases[] = {
      {"erased where the transfer erased", "/navdb/a.bin", "erase", false},
      {"spelled in other letter case", "/NAVDB/b.bin", "alter", false},
      {"reached through a link", "/lnk/c.bin", "erase", false},
      {"still as recorded there", "/navdb/d.bin", "", true},
      {"beside it under a longer name, changed by no transfer", "/navdb2/e.bin", "alter", true},
  };
  metaData::MetaDataList before;
  for (const Case& c : cases) {
    testsupport::writeFile(root + c.recorded, std::string("data of ") + c.name);
    // The case's name serves as both u and service, so no entry replaces another and "NEW" with
    // "Nav" replaces none of them.
    metaData::ServiceMetaData e = entry(c.name, c.name);
    e.files = {metaData::FileData(root + c.recorded, 0, "")};
    ASSERT_TRUE(metaData::recordFileFromMedium(e.files[0], root));
    // Puts back the spelling under test, whatever path the recording step stored, since the
    // document must hold exactly that spelling.
    e.files[0].fp = c.recorded;
    before.push_back(e);
  }
  // What no transfer touched stays unread, however large.
  metaData::ServiceMetaData terrain = entry("TERR", "Terrain");
  terrain.files.clear();
  // Four files of 8 MiB each: reading back even one would exceed the 1 MiB limit checked below
  // many times over.
  const std::string block(8 << 20, 't');
  for (const char* rel : {"/terrain/1.bin", "/terrain/2.bin", "/terrain/3.bin", "/terrain/4.bin"}) {
    testsupport::writeFile(root + rel, block);
    terrain.files.emplace_back(root + rel, 0, "");
    ASSERT_TRUE(metaData::recordFileFromMedium(terrain.files.back(), root));
  }
  before.push_back(terrain);
  writeDoc(root_, before);
  // Done after the document is written, so the record describes the earlier state. The altered
  // text differs only in the letter case of its prefix and keeps its length.
  for (const Case& c : cases) {
    const std::string path = root + c.recorded;
    if (std::string(c.change) == "erase") fs::remove(path);
    if (std::string(c.change) == "alter") testsupport::writeFile(path, std::string("DATA OF ") + c.name);
  }
  testsupport::writeFile(root_ / "navdb" / "new.bin", "new");
  metaData::ServiceMetaData fresh = entry("NEW", "Nav");
  fresh.files = {metaData::FileData((root_ / "navdb" / "new.bin").string(), 0, "")};
  metaData::ChangedPaths changed;
  changed.add((root_ / "navdb").string());

  const long long start = bytesRead();
  ASSERT_GE(start, 0) << "no read count for this process";
  ASSERT_TRUE(vol.addServiceMeta(fresh, changed));
  const long long read = bytesRead() - start;

  EXPECT_LT(read, 1 << 20) << "bytes read to record a 3-byte file";
  // Survivors keep their order and the new entry comes last: the two kept cases, then TERR, then
  // NEW.
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.kept) expected.push_back(c.name);
  expected.push_back("TERR");
  expected.push_back("NEW");
  const metaData::MetaDataList written = onMedium();
  EXPECT_EQ(expected, uids(written));
  ASSERT_FALSE(written.empty());
  EXPECT_EQ("/navdb/new.bin", written.back().files.at(0).fp);
  for (const metaData::ServiceMetaData& e : written)
    if (e.u == "TERR") EXPECT_EQ(4u, e.files.size());
}

// A failed transfer leaves no entry whose files it erased or changed; an entry
// keeps its other files, and a record it did not spoil stays as it was.
TEST_F(DeviceMetaTest, AFailedTransferTakesOnlyWhatItSpoiledFromTheRecord) {
  const std::string root = root_.string();
  const auto recorded = [&](const std::string& u, const std::string& s,
                            const std::vector<std::string>& rels) {
    metaData::ServiceMetaData e = entry(u, s);
    e.files.clear();
    for (const std::string& rel : rels) {
      testsupport::writeFile(root + rel, "data of " + rel);
      e.files.emplace_back(root + rel, 0, "");
      EXPECT_TRUE(metaData::recordFileFromMedium(e.files.back(), root));
    }
    return e;
  };
  // The three entries lie wholly inside the changed folder, half inside it and wholly outside it.
  writeDoc(root_, {recorded("ERASED", "Charts", {"/charts/Charts/charts.bin"}),
                   recorded("HALF", "Obstacles", {"/charts/obst.bin", "/other/obst.bin"}),
                   recorded("ELSE", "Nav", {"/other/nav.bin"})});
  metaData::ChangedPaths changed;
  changed.add(root + "/charts");

  // Nothing it spoiled: the record is not even written.
  const std::string kel = (root_ / ".kel").string();
  struct stat st;
  ASSERT_EQ(0, ::stat(kel.c_str(), &st));
  // A new file put in place of the old one would have another inode number even with identical
  // text, so this catches a needless rewrite that comparing the text would miss.
  const ino_t untouched = st.st_ino;
  const std::string text = testsupport::readFile(root_ / ".kel");
  ASSERT_TRUE(vol.dropChangedMeta(changed));
  ASSERT_EQ(0, ::stat(kel.c_str(), &st));
  EXPECT_EQ(untouched, st.st_ino);
  EXPECT_EQ(text, testsupport::readFile(root_ / ".kel"));
  // An empty set covers no file, so there is nothing to check and the call succeeds without
  // touching the record.
  ASSERT_TRUE(vol.dropChangedMeta(metaData::ChangedPaths()));
  EXPECT_EQ(text, testsupport::readFile(root_ / ".kel"));

  // Now the damage is real: ERASED loses its only file and goes. HALF loses /charts/obst.bin,
  // whose 24 bytes have become 9, and keeps /other/obst.bin. ELSE stays whole.
  fs::remove_all(root_ / "charts" / "Charts");
  testsupport::writeFile(root_ / "charts" / "obst.bin", "truncated");
  ASSERT_TRUE(vol.dropChangedMeta(changed));
  const metaData::MetaDataList written = onMedium();
  ASSERT_EQ((std::vector<std::string>{"HALF", "ELSE"}), uids(written));
  ASSERT_EQ(1u, written[0].files.size());
  EXPECT_EQ("/other/obst.bin", written[0].files[0].fp);
  EXPECT_EQ(uids(written), uids(vol.metaDataList));
}

// Where a transfer changed something, as the medium resolves names.
TEST(ChangedPaths, CoversWhatLiesAtOrBelowAChangedPlace) {
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "medium";
  fs::create_directories(root / "nav" / "sub");
  fs::create_directory_symlink("nav", root / "lnk");
  metaData::ChangedPaths changed;
  // The trailing slash must make no difference. The next path names a file that was not created,
  // so a place that no longer exists must be accepted too.
  changed.add((root / "nav").string() + "/");
  changed.add((root / "single.bin").string());
  // Letter case, links, ".." and backslashes are all resolved before comparing, and matching goes
  // by whole path components. So /nav covers /nav/sub/b.bin but not /navdb or /na, and a nav
  // folder under /other does not count.
  const struct {
    std::string path;
    bool covered;
  } cases[] = {{"/nav", true},           {"/nav/a.bin", true},    {"/nav/sub/b.bin", true},
               {"/NAV/Sub/b.bin", true}, {"/lnk/a.bin", true},    {"/x/../nav/a.bin", true},
               {"/nav\\a.bin", true},    {"/single.bin", true},   {"/navdb/a.bin", false},
               {"/na", false},           {"/single.bin2", false}, {"/other/nav/a.bin", false}};
  for (const auto& c : cases) EXPECT_EQ(c.covered, changed.covers(root.string() + c.path)) << c.path;
  EXPECT_FALSE(metaData::ChangedPaths().covers((root / "nav").string()));
  EXPECT_TRUE(metaData::ChangedPaths::everywhere().covers((root / "other").string()));
}

namespace {

// A medium whose written file reads back with an error, as a failing card's does.
class FailingReadVolume : public TestDevice {
 public:
  explicit FailingReadVolume(const std::string& root) : TestDevice(root) {}

 protected:
  metaData::ReadBack readBack(metaData::FileData& file, const std::string& root) override {
    // Picked by path, so good.bin still goes through the real read-back and one failing file among
    // several is enough to test.
    if (file.fullPath.find("bad") != std::string::npos) return metaData::ReadBack::unreadable;
    return TestDevice::readBack(file, root);
  }
};

}  // namespace

// A written file that does not read back must fail the transfer, not be left
// out of a record that then counts the transfer done.
TEST_F(DeviceMetaTest, AWrittenFileThatDoesNotReadBackWritesNoRecord) {
  FailingReadVolume failing(root_.string());
  testsupport::writeFile(root_ / "A.bin", "abc");
  testsupport::writeFile(root_ / "good.bin", "good");
  testsupport::writeFile(root_ / "bad.bin", "bad");
  metaData::ServiceMetaData old = entry("A", "Nav");
  old.files[0].fullPath = root_.string() + old.files[0].fp;
  ASSERT_TRUE(metaData::recordFileFromMedium(old.files[0], root_.string()));
  writeDoc(root_, {old});
  const std::string before = testsupport::readFile(root_ / ".kel");

  metaData::ServiceMetaData e = entry("C", "Charts");
  // The good file comes first, so it has already been read back when the bad one fails. Even then
  // no partial entry may reach the disk, and the old document must stay byte for byte.
  e.files = {metaData::FileData((root_ / "good.bin").string(), 0, ""),
             metaData::FileData((root_ / "bad.bin").string(), 0, "")};
  EXPECT_THROW(failing.addServiceMeta(e), ReadBackFailed);
  EXPECT_EQ(before, testsupport::readFile(root_ / ".kel"));
}
