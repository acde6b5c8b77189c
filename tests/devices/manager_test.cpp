#include "CalcCRC.h"
#include "DeviceMk2.h"
#include "FreePort.h"
#include "Hold.h"
#include "KelFixture.h"
#include "ManagerFixture.h"
#include "TestDevice.h"
#include "wispconfig.h"

#include <boost/make_shared.hpp>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;

namespace {

// A volume whose read-back, program-candidate test, plug-in start or end a test holds.
class HeldVolume : public TestAdaptor {
 public:
  // The media id is fixed to "held" whatever the root, so tests look the device up by that name
  // and not by a path or bus address.
  HeldVolume(const std::string& root, DT_TYPE type = DT_FILESYSTEM) : TestAdaptor(root, type, true) {
    setMediaId("held");
  }
  // The callback runs before the hold, so a test can log the stop even if the thread is then
  // parked. Both hooks are optional, and the base class's stop is not called.
  void StopPlugin() override {
    ++stops;
    if (onStop) onStop();
    if (endHold) endHold->enter();
  }
  bool isProgramCandidate(int kind, const std::string& uid, const std::string& version,
                          const std::string& custnum, std::string& why) const override {
    // Parks first and asks the base class afterwards, so the answer is the ordinary one, only
    // later.
    if (candidateHold) candidateHold->enter();
    return TestAdaptor::isProgramCandidate(kind, uid, version, custnum, why);
  }
  void StartPlugin() override {
    if (startHold) startHold->enter();
  }

  // The four holds are borrowed, not owned, and null lets the call pass straight through. A Hold
  // has to outlive every call that can still enter it.
  Hold* readHold = nullptr;
  Hold* candidateHold = nullptr;
  Hold* startHold = nullptr;
  Hold* endHold = nullptr;
  // Atomic because the stop may come from a poll running on another thread than the test's.
  std::atomic<int> stops{0};
  std::function<void()> onStop;

 protected:
  metaData::ReadBack readBack(metaData::FileData& file, const std::string& root) override {
    if (readHold) readHold->enter();
    return TestAdaptor::readBack(file, root);
  }
};

class ManagerTest : public ManagerFixture {
 protected:
  // The program targets the devices list shows for the volume with that label.
  // A device the test lists through the USB scan, once; before the manager is made.
  template <class D>
  boost::shared_ptr<D> listOnce(boost::shared_ptr<D> device, uint16_t vendor = 0x0E39,
                                uint16_t product = 0x1250) {
    // The device sits in a shared slot because std::function may copy the lambda, and all copies
    // must see the same slot. The first call swaps the device out, so later calls return null and
    // the factory keeps no reference that would prolong the device's life.
    auto pending = std::make_shared<boost::shared_ptr<Device>>(device);
    options_.adaptors = [pending](int, uint8_t, uint8_t) {
      boost::shared_ptr<Device> d;
      d.swap(*pending);
      return d;
    };
    // Bus 1, address 5 is the place that getdevices::formatvidpid writes as "1_5".
    usb_->plug(vendor, product, 1, 5);
    return device;
  }
  // Parses a fresh copy of the JSON list on each call and takes the first device whose label
  // matches. The text "(not listed)" keeps a missing device apart from a listed one with an empty
  // target.
  std::string targetOf(const std::string& label) {
    Json::Value root;
    std::istringstream(manager().getJson()) >> root;
    for (const auto& d : root["Devices"])
      if (d["media"].asString() == label) return d["program_target"].asString();
    return "(not listed)";
  }
};

TEST_F(ManagerTest, VolumesComeAndGoWithTheirEventsOnceACustomerIsKnown) {
  const std::string card = media_->mount("CARD");
  manager().pollCycle();
  EXPECT_EQ(1, manager().getDeviceCount(Device::DT_FILESYSTEM));
  EXPECT_EQ(0u, events("EV_FSUSB_INSERT", fatId(card))) << "no customer yet";

  signIn();
  const std::string card2 = media_->mount("CARD2");
  // The customer is known by now, so the first poll that sees CARD2 raises its insert event at
  // once.
  manager().pollCycle();
  EXPECT_EQ(1u, events("EV_FSUSB_INSERT", fatId(card2)));
  manager().pollCycle();
  EXPECT_EQ(1u, events("EV_FSUSB_INSERT", fatId(card2))) << "a listed volume is announced once";

  media_->unplug(card);
  manager().pollCycle();
  // CARD was listed before the sign-in and raised no insert event then, but its removal falls
  // after the sign-in and is announced.
  EXPECT_EQ(1u, events("EV_FSUSB_REMOVE", fatId(card)));
  EXPECT_TRUE(logHas("removing CARD"));
  EXPECT_FALSE(manager().getById(fatId(card)));
  const std::string json = manager().getJson();
  // The closing quote is part of the search text. Without it "CARD" would also be found inside
  // "CARD2", which is still listed.
  EXPECT_EQ(std::string::npos, json.find("\"media\":\"CARD\""));
  EXPECT_NE(std::string::npos, json.find("\"media\":\"CARD2\""));
}

TEST_F(ManagerTest, WithoutAUsbScanNoVolumeIsAnnounced) {
  options_.clientType = "riri_linux";  // registers no adaptor, so no USB scan ever completes
  signIn();
  const std::string card = media_->mount("CARD");
  manager().pollCycle();
  // Takes the card away as well, to show that the removal stays as silent as the insertion when no
  // USB scan has completed.
  media_->unplug(card);
  manager().pollCycle();
  EXPECT_EQ(0u, events("EV_FSUSB_INSERT", fatId(card)));
  EXPECT_EQ(0u, events("EV_FSUSB_REMOVE", fatId(card)));
}

TEST_F(ManagerTest, DiscoverySkipsWhatIsNoTargetAndLogsAFailureOnce) {
  testsupport::writeFile(dir_ / "media" / ".DS_Store", "");
  // The first three are turned away for their file system type, given here in differing letter
  // case. The fourth has the type msdos and is turned away for its quarantine flag.
  const std::pair<const char*, uint32_t> skipped[] = {
      {"smbfs", 0}, {"AFPFS", 0}, {"Cd9660", 0}, {"msdos", VolumeStats::MNT_QUARANTINE}};
  int n = 0;
  for (const auto& s : skipped) {
    VolumeStats st = FolderMediaLayer::fat32();
    st.typeName = s.first;
    st.flags = s.second;
    media_->mount("SKIP" + std::to_string(n++), st);
  }
  // Plain folders with nothing mounted on them: reading their statistics fails, which is a failure
  // and not a skip.
  fs::create_directories(dir_ / "media" / "unmounted1");
  fs::create_directories(dir_ / "media" / "unmounted2");
  wispconfig().setValue("debug_macfs", "1", "", false);
  manager().pollCycle();
  manager().pollCycle();
  // An empty list is written as null, not as an empty array.
  EXPECT_EQ("{\"Devices\":null}\n", manager().getJson());
  // Skips are logged on every poll, hence two for two polls. The closing character is part of the
  // check: a volume's path is logged with a trailing slash, the plain file's without one.
  EXPECT_EQ(2u, count("Skipping device mountPt: " + (dir_ / "media" / "SKIP0").string() + "/"));
  EXPECT_EQ(2u, count("Skipping device mountPt: " + (dir_ / "media" / ".DS_Store").string() + "\""));
  // Two unmounted folders seen by two polls make four failures, yet this line may appear only
  // once.
  EXPECT_EQ(1u, count("error: Unable to initialize device."));
  EXPECT_TRUE(logHas("Unable to get stats for " + (dir_ / "media" / "unmounted1").string() +
                     "/ no file system is mounted there"));
  // The dump is written for every entry that reached the statistics, skipped ones included.
  EXPECT_EQ(12u, count("--- start dumpfstats for '"));
  EXPECT_TRUE(logHas("decode flags:  'file system is quarantined',"));
}

// A metadata file of the wrong shape is no record; the medium is still listed.
TEST_F(ManagerTest, AMetadataFileOfTheWrongShapeLeavesTheMediumListedWithoutARecord) {
  // Gives a document a correct CRC: "z" is set to the dummy, the compact form is summed, and the
  // result replaces the dummy. The CRC check then passes, so only the shape of the records can be
  // the reason for ignoring the file.
  auto sealed = [](const std::string& text) {
    Json::Value root;
    std::istringstream(text) >> root;
    root["z"] = metaData::DUMMYCRC;
    const std::string withDummy = metaData::toCompactJson(root);
    root["z"] = CalcCRC::crcToString(CalcCRC::CalcCRC32Q(withDummy.data(), withDummy.size()));
    return metaData::toCompactJson(root);
  };
  // The first three are valid JSON but no objects. The sealed ones are objects with a wrong
  // inside: a service that is a number, and a file entry without its size "fs".
  const std::string docs[] = {"[1, 2, 3]\n", "\"a text, not an object\"", "123456789",
                              sealed(R"({"ss":[1],"ver":"1.1"})"),
                              sealed(R"({"ss":[{"f":[{"fp":"/a"}]}],"ver":"1.1"})")};
  int n = 0;
  for (const std::string& doc : docs) {
    const std::string path = media_->mount("BAD" + std::to_string(n++));
    testsupport::writeFile(fs::path(path) / ".kel", doc);
    // Three polls meet the same bad file, while the message about ignoring it is expected once.
    for (int poll = 0; poll < 3; ++poll) manager().pollCycle();
    const boost::shared_ptr<Device> dev = manager().getById(fatId(path));
    ASSERT_TRUE(dev) << doc;
    EXPECT_TRUE(dev->metaDataList.empty()) << doc;
    EXPECT_EQ("", dev->rawMetaData) << doc;
    EXPECT_EQ(doc, testsupport::readFile(fs::path(path) / ".kel")) << "not ours to remove: " << doc;
    EXPECT_EQ(1u, count("Ignoring the metadata file " + path + ".kel")) << doc;
  }
  EXPECT_EQ(5u, manager().getDeviceCount(Device::DT_FILESYSTEM));
}

// A folder named like the metadata file is the user's: the medium is listed without a
// record and the folder stays as it was.
TEST_F(ManagerTest, AMetadataFolderLeavesTheMediumListedWithoutARecord) {
  const std::string empty = media_->mount("EMPTYDIR"), full = media_->mount("FULLDIR");
  fs::create_directories(fs::path(empty) / ".kel");
  testsupport::writeFile(fs::path(full) / ".kel" / "notes.txt", "the user's");
  for (int poll = 0; poll < 3; ++poll) manager().pollCycle();
  for (const std::string& path : {empty, full}) {
    const boost::shared_ptr<Device> dev = manager().getById(fatId(path));
    ASSERT_TRUE(dev) << path;
    EXPECT_TRUE(dev->metaDataList.empty());
    EXPECT_EQ("", dev->rawMetaData);
    // Deleting is tried on both folders because an ordinary remove succeeds on an empty folder and
    // fails on a full one. The empty one therefore shows that the type is checked before anything
    // is removed.
    dev->delMetaDataFile();
    EXPECT_TRUE(fs::is_directory(fs::path(path) / ".kel")) << "not ours to remove: " << path;
  }
  EXPECT_EQ("the user's", testsupport::readFile(fs::path(full) / ".kel" / "notes.txt"));
  EXPECT_EQ(2, manager().getDeviceCount(Device::DT_FILESYSTEM));
  EXPECT_NE(std::string::npos, manager().getJson().find("\"media\":\"EMPTYDIR\""));
}

TEST_F(ManagerTest, FlagTextsAndKeys) {
  // Each text comes with a leading space and a trailing comma, and a bit without a text, such as
  // 0x200, adds nothing. 0x4001 is 0x4000 plus 0x1, and the lower bit's text comes first.
  EXPECT_EQ("", getdevices::getFlagStrings(0));
  EXPECT_EQ("", getdevices::getFlagStrings(0x200));
  EXPECT_EQ(" 'read only', 'identifies the root filesystem',", getdevices::getFlagStrings(0x4001));
  EXPECT_EQ(" 'disable update of file access time',", getdevices::getFlagStrings(0x10000000));
  // The numbers are written as lower-case hex without padding, so 0x0E39 becomes "e39". The same
  // function makes bus addresses such as "1_5".
  EXPECT_EQ("e39_1250", getdevices::formatvidpid(0x0E39, 0x1250));
  EXPECT_EQ("1_5", getdevices::formatvidpid(1, 5));
  // Blanks around the path are trimmed, backslashes become slashes and letters become upper case,
  // so different spellings of a mount point compare equal.
  EXPECT_EQ("/MEDIA/U/CARD/", getdevices::FindDeviceByMountPt::normalise("  \\media\\u\\card/\t"));
  EXPECT_EQ(1, getdevices::isUSBDriverReady(0, 0, 360000));
}

TEST_F(ManagerTest, TheListIsSortedAndWrittenCompactly) {
  // Mounted in reverse order, so that an A before B in the list comes from sorting and not from
  // the order of arrival.
  media_->mount("B");
  media_->mount("A");
  manager().pollCycle();
  const std::string json = manager().getJson();
  const std::string a = (dir_ / "media" / "A").string() + "/";
  // Compares the whole first entry up to and including the "},{" that opens the second. The added
  // 3 is the length of that separator.
  EXPECT_EQ(
      "{\"Devices\":[{\"cardtype\":\"removable\",\"devicetype\":\"File System Device\",\"ejectable\":"
      "\"yes\",\"media\":\"A\",\"media_id\":\"" +
          fatId(a) +
          "\",\"program_target\":\"\",\"properties\":\"A,   Format: FAT32, 2.0 MB available, 4.1 MB "
          "total\",\"sub\":\"\"},{",
      json.substr(0, json.find("},{") + 3));
  EXPECT_LT(json.find("\"media\":\"A\""), json.find("\"media\":\"B\""));
  EXPECT_EQ("}]}\n", json.substr(json.size() - 4));
}

// Media ids are compared whole: "12" is not the medium "123".
TEST_F(ManagerTest, LookupsMatchTheWholeMediaId) {
  const std::string card = media_->mount("CARD");
  writeKel(card, {{"C1", "A", "1", "2020-01-01", "2999-01-01", {"/a.bin"}}});
  manager().pollCycle();
  const std::string id = fatId(card);
  ASSERT_TRUE(manager().getById(id));
  // A cut-off start, a cut-off end and an id embedded in a longer text must all miss, which rules
  // out a search by substring in either direction.
  EXPECT_FALSE(manager().getById(id.substr(1)));
  EXPECT_EQ("1.1", manager().getMetaDataRaw(id)["ver"].asString());
  EXPECT_TRUE(manager().getMetaDataRaw(id.substr(0, id.size() - 1)).isNull());
  EXPECT_TRUE(manager().getMetaDataRaw("x" + id + ",other").isNull());
  EXPECT_EQ("CARD", manager().getOnlyMountPtLabel(id));
  EXPECT_EQ("", manager().getOnlyMountPtLabel(""));
  EXPECT_EQ(2048000u, manager().getFreeSizeBytes(id));

  EXPECT_EQ("", manager().getOnlyMountPtLabel("9"));
  EXPECT_EQ(0u, manager().getFreeSizeBytes("9"));
  EXPECT_EQ(0u, manager().getFreeableSize({"a.bin"}, "9"));
  // Starts at 7 so that the 0 afterwards proves the failed call cleared the output and did not
  // merely leave it alone.
  uint32_t serial = 7;
  EXPECT_FALSE(manager().GetVolumeSerialNumber("9", &serial));
  EXPECT_EQ(0u, serial);
  // The number in the message tells which kind of lookup failed, so each one has to keep its own.
  for (const char* line :
       {"(2) Unable to find device 9", "(3) Unable to find device 9", "(4) Unable to find device 9",
        "(7) Unable to find device 9", "No serial number set for 9"})
    EXPECT_TRUE(logHas(line)) << line;
}

TEST_F(ManagerTest, EjectThenGone) {
  signIn();
  const std::string card = media_->mount("CARD");
  manager().pollCycle();
  // Ejecting unmounts the volume but does not touch the list. The next poll finds the volume gone,
  // removes the entry, and the remove event is then counted.
  manager().eject(fatId(card));
  EXPECT_EQ(1, media_->unmounts());
  EXPECT_TRUE(manager().getById(fatId(card))) << "listed until a poll finds it gone";
  manager().pollCycle();
  EXPECT_FALSE(manager().getById(fatId(card)));
  EXPECT_EQ(1u, events("EV_FSUSB_REMOVE", fatId(card)));
  // An unknown id must not unmount anything, so the count stays at 1.
  manager().eject("unknown");
  EXPECT_EQ(1, media_->unmounts());
}

TEST_F(ManagerTest, TargetsFollowTheServicesOffered) {
  addService("A", "1");
  // With this row the FAT32 card becomes a target for service A and the exFAT card does not.
  insert("media", {{"unique_service_id", "A"},
                   {"customer_number", "C1"},
                   {"required", "1"},
                   {"card_size_min", "0"},
                   {"card_size_max", "0"},
                   {"file_format", "2"},
                   {"card_type", "0"},
                   {"filepath", ""},
                   {"media_not", "0"}});
  VolumeStats ex = FolderMediaLayer::fat32();
  ex.typeName = "exfat";
  media_->mount("CARD");
  media_->mount("EXCARD", ex);
  // Both cards are listed before the sign-in, so the targets checked below were given to devices
  // already in the list.
  manager().pollCycle();
  signIn();  // the user's own lines
  // A target is written as service id, underscore and version, here "A" and "1".
  EXPECT_EQ("A_1", targetOf("CARD"));
  EXPECT_EQ("", targetOf("EXCARD"));
  EXPECT_EQ("C1", manager().currentCustomer());

  manager().resetTargets("nobody", {});
  EXPECT_EQ(std::string::npos, manager().getJson().find("A_1")) << "targets are cleared";
  const auto line = ActiveUserList::instance()->getService("A", "1");
  ASSERT_TRUE(line);
  // The lines passed in are offered even for a user nobody knows, whereas the empty list above
  // left that user with no targets.
  manager().resetTargets("nobody", {line});
  EXPECT_NE(std::string::npos, manager().getJson().find("A_1"));
}

TEST_F(ManagerTest, AMediumWithAnOutOfDateServiceOfTheCustomerNeedsUpdating) {
  // Without a signed-in user the answer is an empty id and a warning in the log.
  EXPECT_EQ("", manager().sendUpdateDataNeeded("C1"));
  EXPECT_TRUE(logHas("WARN: sendUpdateNeeded was called with no active users logged in."));

  // Version 2 of A is the one on offer, so a medium with version 1 is out of date. B starts only
  // in 2999, so a copy of it is ahead of its time but not outdated.
  addService("A", "2");
  addService("B", "1", {{"category", "8"}, {"version_start_date", "2999-01-01"}});
  const std::string current = media_->mount("CURRENT");
  const std::string old = media_->mount("OLD");
  const std::string other = media_->mount("OTHER");
  writeKel(current, {{"C1", "A", "2", "2020-01-01", "2999-01-01", {"/a.bin"}},
                     {"C1", "B", "1", "2999-01-01", "2999-02-01", {"/b.bin"}}});  // a chart before its start
  writeKel(old, {{"C1", "A", "1", "2020-01-01", "2999-01-01", {"/a.bin"}}});
  // Another customer's number that merely contains "C1".
  writeKel(other, {{"XC12", "A", "1", "2020-01-01", "2999-01-01", {"/a.bin"}}});
  manager().pollCycle();
  signIn();

  // Returns the id of the medium to update and raises the event for it. CURRENT holds matching
  // versions and OTHER belongs to a different customer, so only OLD is left.
  EXPECT_EQ(fatId(old), manager().sendUpdateDataNeeded("C1"));
  EXPECT_EQ(1u, events("EV_PROGRAM_NEEDED", fatId(old)));
  EXPECT_TRUE(logHas("Device '" + fatId(old) + "' needs updating: OLD-"));
  EXPECT_EQ(0u, count("Device '" + fatId(other) + "' needs updating"));
  EXPECT_EQ(0u, count("Device '" + fatId(current) + "' needs updating"));

  // Among several, the medium that changed last.
  const std::string newer = media_->mount("NEWER");
  writeKel(newer, {{"C1", "A", "1", "2020-01-01", "2999-01-01", {"/a.bin"}}});
  manager().pollCycle();
  // OLD is still out of date too; NEWER wins because it was listed after it.
  EXPECT_EQ(fatId(newer), manager().sendUpdateDataNeeded("C1"));
  // No medium carries a record of C9, so there is nothing to update.
  EXPECT_EQ("", manager().sendUpdateDataNeeded("C9"));
}

TEST_F(ManagerTest, AChangeOfTheListIsAnnouncedAsDevicesChanged) {
  signIn();
  manager().pollCycle();
  // The baseline is taken after the first poll, so events from the sign-in and the start do not
  // disturb the comparison.
  const size_t before = count("[EV_DEVICES_CHANGED]");
  manager().pollCycle();
  EXPECT_EQ(before, count("[EV_DEVICES_CHANGED]")) << "nothing changed";
  media_->mount("CARD");
  manager().pollCycle();
  EXPECT_EQ(before + 1, count("[EV_DEVICES_CHANGED]"));
}

TEST_F(ManagerTest, TheUsbScanListsBoundAdaptorsAndDropsTheUnplugged) {
  options_.clientType = "riri_win";
  int made = 0;
  bool healthy = true;
  // Captures by reference, so a test step can flip healthy or read made between polls, and the
  // next device made sees the new value.
  options_.adaptors = [&](int kind, uint8_t bus, uint8_t addr) -> boost::shared_ptr<Device> {
    ++made;
    return boost::make_shared<TestAdaptor>(getdevices::formatvidpid(bus, addr),
                                           static_cast<Device::DT_TYPE>(kind), healthy);
  };
  usb_->plug(0x0E39, 0x1250, 1, 5);
  usb_->plug(0x1234, 0x0001, 1, 6);  // not an adaptor
  manager().pollCycle();
  EXPECT_EQ(1, manager().getDeviceCount(Device::DT_MK2));
  manager().pollCycle();
  EXPECT_EQ(1, made) << "a listed adaptor is refreshed, not made again";

  // The unplugged adaptor stays listed while the flag is set, because the scan that would miss it
  // does not run. The first poll after the transfer drops it.
  manager().setTransferInProgress(true);
  usb_->unplugAll();
  manager().pollCycle();
  EXPECT_EQ(1, manager().getDeviceCount(Device::DT_MK2)) << "no scan during a transfer";
  manager().setTransferInProgress(false);
  manager().pollCycle();
  EXPECT_EQ(0, manager().getDeviceCount(Device::DT_MK2));

  // An older adaptor is the only adaptor there may be.
  usb_->plug(0x13A6, 0x1241, 2, 1);
  // This model was listed as DT_MK2 above. With the older adaptor plugged in beside it, it must
  // stay out of the list.
  usb_->plug(0x0E39, 0x1250, 2, 2);
  manager().pollCycle();
  EXPECT_EQ(1, manager().getDeviceCount(Device::DT_MK1));
  EXPECT_EQ(0, manager().getDeviceCount(Device::DT_MK2));

  // A model whose device fails its first refresh is not looked for again.
  usb_->unplugAll();
  manager().pollCycle();
  healthy = false;
  usb_->plug(0x0E39, 0x1250, 3, 1);
  manager().pollCycle();
  EXPECT_TRUE(logHas("Removing device from the line-up due to a bad plugin install: (0E39_1250)"));
  // The device would pass its refresh from here on and is still plugged in. An unchanged count of
  // made shows that the factory is not even asked.
  healthy = true;
  const int before = made;
  manager().pollCycle();
  EXPECT_EQ(before, made);
  EXPECT_EQ(0, manager().getDeviceCount(Device::DT_MK2));
}

TEST_F(ManagerTest, ThePollThreadFindsVolumesUntilShutdown) {
  options_.startPolling = true;
  // With zero seconds between polls the thread finds the card without a noticeable wait.
  options_.pollSecs = 0;
  // Called for its effect alone: it builds the manager and with it starts the poll thread.
  manager();
  const std::string card = media_->mount("CARD");
  while (!manager().getById(fatId(card))) std::this_thread::yield();
  manager().shutdown();
  EXPECT_EQ("{\"Devices\":null}\n", manager().getJson());
  // A poll thread that was still alive would list this card and spoil the empty list expected
  // below.
  media_->mount("CARD2");
  manager().shutdown();  // a second call logs again and finds nothing
  EXPECT_EQ(2u, count("Destroying the devices since a shutdown got called"));
  EXPECT_EQ("{\"Devices\":null}\n", manager().getJson()) << "the thread has ended";
}

// A refresh that waits for volhost holds no list lock: the list answers meanwhile.
TEST_F(ManagerTest, TheSerialLookupDoesNotHoldTheList) {
  testsupport::writeFile(dir_ / "plugins" / "launch", "");
  // Many attempts stretch the wait for volhost, so that there is time to read the list before the
  // lookup gives up.
  options_.volhost.attempts = 40;
  VolumeStats st = FolderMediaLayer::fat32();
  // The card is first listed as ext4 and then changed to FAT32, so the wait for volhost falls into
  // the refresh of a device already in the list.
  st.typeName = "ext4";
  const std::string card = media_->mount("CARD", st);
  manager().pollCycle();
  media_->change(card, FolderMediaLayer::fat32());
  auto cycle = std::async(std::launch::async, [&] { manager().pollCycle(); });
  while (!logHas("Testing volhost communications...")) std::this_thread::yield();
  const std::string json = manager().getJson();
  // Read after getJson has returned. If the lookup has not yet logged its failure by now, the list
  // was delivered during the wait and not after it.
  const bool stillWaiting = !logHas("volhost is not communicating as expected.");
  cycle.get();
  EXPECT_TRUE(stillWaiting) << "the list waited for the serial lookup";
  EXPECT_NE(std::string::npos, json.find("\"media\":\"CARD\""));
}

// Recording a service reads its files back for their CRCs; the sign-in and the sync
// re-read every medium meanwhile, and no device lookup waits for that.
TEST_F(ManagerTest, ReadingARecordsFilesBackHoldsNoLockOthersNeed) {
  const std::string card = media_->mount("CARD");
  // Lies outside the media folder, so discovery does not find it as a volume and the device is
  // listed only through the USB scan.
  const fs::path root = dir_ / "held";
  testsupport::writeFile(root / "nav.bin", "nav data");
  auto held = listOnce(boost::make_shared<HeldVolume>(root.string()));
  manager().pollCycle();
  signIn();
  ASSERT_TRUE(manager().getById("held"));

  Hold readBack;
  // Set after the poll and the sign-in, so that the recording started below is what runs into the
  // hold.
  held->readHold = &readBack;
  metaData::ServiceMetaData e;
  e.u = "A";
  e.s = "Nav";
  e.c = "C1";
  e.files = {metaData::FileData((root / "nav.bin").string(), 0, "")};
  auto recording = std::async(std::launch::async, [&] { return held->addServiceMeta(e); });
  readBack.awaitEntered();
  bool metaDataFree = false;
  {
    // Only tries the lock, since a blocking attempt would hang the test if the recording held it.
    // The inner scope gives it back before the manager needs it.
    std::unique_lock<std::mutex> lock(held->metaDataMutex, std::try_to_lock);
    metaDataFree = lock.owns_lock();
  }
  // If the lock was taken, the calls in the lambda would block on it, so the && leaves them out
  // and the test fails by its expectations.
  const bool proceeded = metaDataFree && readBack.finishesWhileHeld([&] {
    manager().updateDeviceMetaData("C1");
    manager().sendUpdateDataNeeded("C1");
    manager().pollCycle();
    EXPECT_TRUE(manager().getById(fatId(card)));
  });
  // Needed on the path where the && skipped finishesWhileHeld: the recording would otherwise stay
  // parked and recording.get() would wait for it.
  readBack.open();
  EXPECT_TRUE(recording.get());
  EXPECT_TRUE(metaDataFree) << "the metadata lock is held while the files are read back";
  EXPECT_TRUE(proceeded);
  // The recorded path is relative to the medium's root and starts with a slash, although the entry
  // was given the full path.
  EXPECT_EQ(std::vector<std::string>{"/nav.bin"}, [&] {
    std::vector<std::string> fps;
    for (const auto& m : metaData::jsonToMetaDataList(testsupport::readFile(root / ".kel")))
      for (const auto& f : m.files) fps.push_back(f.fp);
    return fps;
  }());
}

// Offering the lines queries the store and stats the medium for every line and device:
// the users' lookups and the device lookups go on meanwhile.
TEST_F(ManagerTest, OfferingTheLinesHoldsNeitherTheListNorTheUsersLines) {
  addService("A", "1");
  const std::string card = media_->mount("CARD");
  auto held = listOnce(boost::make_shared<HeldVolume>((dir_ / "held").string()));
  manager().pollCycle();
  signIn();
  Hold candidate;
  // Set only now, so that neither the poll nor the sign-in above can be caught by the hold.
  held->candidateHold = &candidate;
  auto offering = std::async(std::launch::async, [&] { manager().resetTargets("owner", {}); });
  candidate.awaitEntered();
  const bool proceeded = candidate.finishesWhileHeld([&] {
    EXPECT_TRUE(ActiveUserList::instance()->getService("A", "1"));
    EXPECT_TRUE(ActiveUserList::instance()->getUser("owner"));
    manager().pollCycle();
    EXPECT_TRUE(manager().getById(fatId(card)));
  });
  offering.get();
  EXPECT_TRUE(proceeded) << "a lookup waited for the targets";
}

// A plug-in that does not answer its stop or its start holds up no device lookup. The
// scan stops it itself, though a request still holds a copy of the device.
TEST_F(ManagerTest, APluginIsStoppedAndStartedOutsideTheList) {
  // Two ways to leave the list: the device turns inactive while still plugged in, or its adaptor
  // disappears from the bus.
  const struct {
    const char* how;
    std::function<void(HeldVolume&)> drop;
  } cases[] = {
      {"inactive", [](HeldVolume& d) { d.active = false; }},
      {"unplugged", [this](HeldVolume&) { usb_->unplugAll(); }},
  };
  for (const auto& c : cases) {
    // Each case needs a new manager, because listOnce installs its factory in the options and
    // these count only when the manager is made.
    getdevices::resetInstance();
    manager_.reset();
    const std::string card = media_->mount(std::string("CARD") + c.how);
    Hold end;
    auto held = listOnce(boost::make_shared<HeldVolume>("1_5", Device::DT_MK2));
    held->endHold = &end;
    manager().pollCycle();
    ASSERT_TRUE(manager().getById(fatId(card))) << c.how;
    ASSERT_TRUE(manager().getById("held")) << c.how;
    c.drop(*held);
    auto removing = std::async(std::launch::async, [&] { manager().pollCycle(); });
    // The test's own held still refers to the device, so its destructor cannot be what stops the
    // plug-in. Entering the hold proves that the scan did it.
    ASSERT_TRUE(end.awaitEntered()) << c.how << ": the scan left the plug-in running";
    const bool whileStopping = end.finishesWhileHeld([&] { EXPECT_TRUE(manager().getById(fatId(card))); });
    removing.get();
    EXPECT_TRUE(whileStopping) << c.how << ": a lookup waited for a plug-in's stop";
    EXPECT_FALSE(manager().getById("held")) << c.how;
    // Drops the last copy; the count must stay at 1, so the end of the device adds no second stop.
    held.reset();
    EXPECT_EQ(1, end.entered()) << c.how;
  }
}

// A re-plug seen in one scan: the unplugged adaptor's plug-in is stopped before the
// device of the adaptor that came is made.
TEST_F(ManagerTest, TheUnpluggedAdaptorIsReleasedBeforeTheNextIsMade) {
  std::vector<std::string> steps;
  // Keeps every device alive past its removal, so that a recorded stop comes from the scan and not
  // from a destructor.
  std::vector<boost::shared_ptr<HeldVolume>> made;
  options_.adaptors = [&](int kind, uint8_t bus, uint8_t addr) -> boost::shared_ptr<Device> {
    const std::string id = getdevices::formatvidpid(bus, addr);
    steps.push_back("make " + id);
    made.push_back(boost::make_shared<HeldVolume>(id, static_cast<Device::DT_TYPE>(kind)));
    made.back()->onStop = [&steps, id] { steps.push_back("stop " + id); };
    return made.back();
  };
  usb_->plug(0x0E39, 0x1250, 1, 5);
  manager().pollCycle();
  // Both changes happen between two polls, so a single scan sees one adaptor gone and another
  // come.
  usb_->unplugAll();
  usb_->plug(0x0E39, 0x1250, 1, 6);
  manager().pollCycle();
  EXPECT_EQ((std::vector<std::string>{"make 1_5", "stop 1_5", "make 1_6"}), steps);
  EXPECT_EQ(1, manager().getDeviceCount(Device::DT_MK2));
  // The manager's shutdown stops the listed device after `steps` is gone.
  for (const auto& m : made) m->onStop = nullptr;
}

// Adaptors over the scripted plug-in: a re-plug, in one scan or while a request still
// holds the old device, leaves the new adaptor talking to the plug-in it started, and
// the old device's stop reaches no other.
TEST_F(ManagerTest, AReplugLeavesTheNewAdaptorWithItsOwnPlugin) {
  const fs::path peer = dir_ / "peer";
  fs::create_directories(peer);
  setenv("MK2_PEER_DIR", peer.c_str(), 1);
  const std::string ports =
      std::to_string(testsupport::freePort()) + "," + std::to_string(testsupport::freePort());
  setenv("KEL_TEST_PLUGIN_PORTS", ports.c_str(), 1);
  // The scripted answer names both addresses, so the same file serves the device before and after
  // the re-plug.
  testsupport::writeFile(peer / "status.json",
                         R"({"jsonrpc":"2.0","id":"0","result":[{"bus_addr":"1_5","cardstyle":"Garmin"},)"
                         R"({"bus_addr":"1_6","cardstyle":"Garmin"}]})");
  options_.adaptors = [](int, uint8_t bus, uint8_t addr) -> boost::shared_ptr<Device> {
    return boost::make_shared<DeviceMk2>(bus, addr, MK2_PEER);
  };
  // The port the scripted plug-in started last serves on.
  const auto lastStarted = [&] {
    std::istringstream lines(testsupport::readFile(peer / "started"));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    return last;
  };
  // False covers the swap within one scan with no outside copy. True puts a poll between
  // unplugging and plugging and keeps a copy alive across both.
  for (const bool heldCopy : {false, true}) {
    getdevices::resetInstance();
    manager_.reset();
    usb_->unplugAll();
    usb_->plug(0x0E39, 0x1250, 1, 5);
    manager().pollCycle();
    auto old = boost::dynamic_pointer_cast<DeviceMk2>(manager().getById("1_5"));
    ASSERT_TRUE(old) << heldCopy;
    const std::string oldUrl = old->client().baseUrl();
    EXPECT_EQ("http://127.0.0.1:" + lastStarted(), oldUrl) << heldCopy;
    usb_->unplugAll();
    if (heldCopy) {
      manager().pollCycle();
      EXPECT_FALSE(manager().getById("1_5")) << heldCopy;
      // Stopped by the scan, not by the request that drops the last copy.
      EXPECT_EQ("", old->client().get(oldUrl + "/getversion")) << "the old plug-in still runs";
    } else {
      old.reset();
    }
    usb_->plug(0x0E39, 0x1250, 1, 6);
    manager().pollCycle();
    // In the held case the old device ends here, after the new plug-in has been started. The
    // checks below would fail if its end stopped the new one.
    old.reset();
    const auto fresh = boost::dynamic_pointer_cast<DeviceMk2>(manager().getById("1_6"));
    ASSERT_TRUE(fresh) << heldCopy;
    EXPECT_EQ("http://127.0.0.1:" + lastStarted(), fresh->client().baseUrl()) << heldCopy;
    EXPECT_NE("", fresh->getDeviceStatus()) << heldCopy;
    EXPECT_TRUE(fresh->client().isCommOK()) << heldCopy;
  }
  // The environment belongs to the whole process, so the port list would otherwise reach tests
  // that run later.
  unsetenv("KEL_TEST_PLUGIN_PORTS");
}

TEST_F(ManagerTest, AnOlderAdaptorsPluginIsStartedOutsideTheList) {
  options_.clientType = "riri_win";
  // No poll has run before the held one, so the card can be found during the hold only if volumes
  // enter the list before the adaptor's plug-in is started.
  const std::string card = media_->mount("CARD");
  Hold start;
  auto held = listOnce(boost::make_shared<HeldVolume>("1_5", Device::DT_MK1), 0x13A6, 0x1241);
  held->startHold = &start;
  auto adding = std::async(std::launch::async, [&] { manager().pollCycle(); });
  start.awaitEntered();
  const bool whileStarting = start.finishesWhileHeld([&] { EXPECT_TRUE(manager().getById(fatId(card))); });
  adding.get();
  EXPECT_TRUE(whileStarting) << "a lookup waited for a plug-in's start";
  EXPECT_EQ(1, manager().getDeviceCount(Device::DT_MK1));
}

}  // namespace
