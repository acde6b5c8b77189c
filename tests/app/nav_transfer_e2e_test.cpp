// Navigation services programmed by a running kel onto mounted images: what
// the medium holds after a transfer that cannot succeed, or may not write
// where the service points, and the check value read as the download reads it.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "../sync/ServicesXml.h"
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "JsonParse.h"
#include "KelFixture.h"
#include "KernelExt4.h"
#include "Media.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "ZipMaker.h"
#include "strutil.h"

#include <json/json.h>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kPassword = "00112233445566778899aabbccddeeff";
const char* const kNoRoom = "Not enough free space on media.";
// A failure that leaves no text of its own.
const char* const kFailed = "Error transferring service.";
const char* const kOldList = "Primus Elite ELP\r\n  \r\nBlue CD 2301\r\n1\r\nOLD.DB\r\n";

Json::Value parse(const std::string& reply) { return testsupport::parseReplyBody(reply); }

struct Image {
  const char* kind;  // "exfat", "fat12" or "ext4"
  unsigned megabytes;
  unsigned clusterKiB;
};

class KelNav : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    {
      ConfigDb db(home_);
      ConfigDb::set("internet.ServerOverride", fake_.baseUrl());
      ConfigDb::set("platform.MountRoots", (dir_ / "media").string());
    }
    setenv("KEL_TEST_CA_FILE", fake_.caFile().c_str(), 1);
    writeFile(dir_ / "verify.xml",
              "<?xml version=\"1.0\"?><verify_login><login_valid>TRUE</login_valid>"
              "<customer_number>1001</customer_number></verify_login>");
    fake_.serveFile("/verifylogin.php", dir_ / "verify.xml");
    fake_.serveBody("/SetKELStats", "");
  }

  // Mounts the image under kel's mount roots; false (with the test skipped or
  // failed) when it cannot be had.
  bool mountImage(const Image& image) {
    if (std::string(image.kind) == "ext4") {
      ext4_ = std::make_unique<KernelExt4>(dir_ / "nav-ext4", volume_, 16);
      return ext4_->error().empty();
    }
    plugintest::makeVolumeImage(dir_ / "nav.img", image.kind, 0x1234abcd, image.megabytes, image.clusterKiB);
    fs::create_directories(volume_);
    loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "nav.img");
    mount_ =
        std::make_unique<plugintest::FuseMount>(loop_->device(), volume_, std::string(image.kind) == "exfat");
    return true;
  }

  // The archive of `entries` as the download of navigation line NAV 2011, with
  // the service's further fields (custom processes, destination_dir).
  void serve(const std::map<std::string, std::string>& entries, const servicesxml::Fields& extra = {}) {
    const fs::path zip = home_ / "download" / "NAV_2011.bin";
    fs::create_directories(zip.parent_path());
    testsupport::writeZip(zip, entries);
    if (damage_) {
      std::string bytes = readFile(zip);
      damage_(bytes);
      writeFile(zip, bytes);
    }
    const uint32_t crc = CalcCRC::CalcFileCRC32(zip.c_str(), nullptr, nullptr);
    servicesxml::Fields f = {{"customer_number", "1001"},
                             {"category", "10"},
                             {"service_code", "SC"},
                             {"order_code", "OC"},
                             {"unique_service_id", "NAV"},
                             {"product_item", "PI-NAV"},
                             {"filename", "NAV_2011.bin"},
                             {"version", "2011"},
                             {"display_version", "2011"},
                             {"file_size", std::to_string(fs::file_size(zip))},
                             {"file_crc", crcText_ ? crcText_(crc) : CalcCRC::crcToString(crc)},
                             {"avionics", "GNS"},
                             {"service_type", "Nav"},
                             {"coverage_desc", "World"},
                             {"oem_metadata", "1"}};
    f.insert(f.end(), extra.begin(), extra.end());
    fake_.serveBody("/getserviceslist.php", servicesxml::reply("1001", {servicesxml::serviceElement(f)}));
  }

  // Starts kel, signs in and waits until the line can be transferred and the medium is listed.
  bool startReady() {
    kel_ = std::make_unique<kelproc::Kel>(home_, kelproc::freePort());
    EXPECT_TRUE(kel_->waitReady()) << kel_->output();
    const std::string reply =
        kelproc::get(kel_->port(), std::string("/authorize?user=pilot&password=") + kPassword);
    const size_t at = reply.find("Set-Cookie: session=");
    EXPECT_NE(std::string::npos, at) << reply;
    if (at == std::string::npos) return false;
    cookies_ = "Cookie: " + reply.substr(at + 12, reply.find(';', at) - at - 12) + "; kelxuser=pilot\r\n";
    const bool ready = kelproc::waitFor(
        [&] {
          const Json::Value one = parse(get("/getServicesList?uid=NAV&version=2011"));
          return one["All"].size() == 1 &&
                 one["All"][0]["status"].asString() == "Downloaded. Ready to transfer";
        },
        30);
    EXPECT_TRUE(ready) << get("/getServicesList");
    kelproc::waitFor(
        [&] {
          std::vector<std::string> ids;
          testsupport::memberValues(parse(get("/getDevices")), "media_id", ids);
          media_ = ids.empty() ? "" : ids.front();
          return !media_.empty();
        },
        60);
    EXPECT_FALSE(media_.empty()) << get("/getDevices");
    return ready && !media_.empty();
  }
  std::string get(const std::string& path) { return kelproc::get(kel_->port(), path, cookies_); }
  std::string freeSpaceShown() {
    return parse(get("/getDeviceDetails?media_id=" + media_))["DeviceDetail"]["freeSpace"].asString();
  }

  // Programs the line and listens until its last event; that event's name.
  std::string program() {
    EXPECT_NE(std::string::npos, get("/program?id=NAV_2011&target=" + media_).find("200 OK"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = parse(get("/listen"));
      for (const Json::Value& u : reply["updates"]) {
        if (u["unique_service_id"].asString() != "NAV") continue;
        const std::string ev = u["event"].asString();
        if (ev == "EV_PROGRAM_COMPLETED" || ev == "EV_PROGRAM_ERROR") {
          error_ = u["error_msg"].asString();
          return ev;
        }
      }
    }
    return "";
  }
  void stop() {
    kel_->signal(SIGTERM);
    EXPECT_EQ(0, kel_->waitExit(60));
    kel_.reset();
  }
  std::string wispLog() const { return readFile(home_ / "log" / "wisp.log"); }

  testsupport::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path volume_ = dir_ / "media" / "NAV";
  testsupport::FakeMaker fake_{dir_ / "fake"};
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
  std::unique_ptr<KernelExt4> ext4_;
  std::unique_ptr<kelproc::Kel> kel_;
  std::string cookies_, media_, error_;
  std::function<std::string(uint32_t)> crcText_;  // the service's file_crc of the archive's CRC
  std::function<void(std::string&)> damage_;      // changes the archive's bytes before its CRC is taken
};

#define REQUIRE_MEDIUM(image)                                                                    \
  do {                                                                                           \
    PLUGINTEST_REQUIRE_FUSE();                                                                   \
    if (!mountImage(image)) {                                                                    \
      if (testsupport::runningUnderCI()) FAIL() << "medium needed under CI: " << ext4_->error(); \
      GTEST_SKIP() << ext4_->error();                                                            \
    }                                                                                            \
  } while (0)

// What the medium holds before, and what must be there unchanged afterwards.
using Files = std::map<std::string, std::string>;

struct RefusalCase {
  const char* name;
  Image image;
  std::function<void(const fs::path& medium, const fs::path& outside, Files& entries, Files& old)> arrange;
  servicesxml::Fields processes;
  const char* text;
  std::function<void(std::string&)> damage = {};  // changes the archive's bytes
  bool withCrc = true;                            // the service names the archive's check value
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class KelNavRefusal : public KelNav, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before anything on the medium changes, or failed and taken back: the
// old files stay as they were, nothing of the new set is there, and nothing was
// written off the medium.
TEST_P(KelNavRefusal, LeavesTheMediumAsItWas) {
  const RefusalCase& c = GetParam();
  REQUIRE_MEDIUM(c.image);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  Files entries, old;
  c.arrange(volume_, outside, entries, old);
  for (const auto& o : old) writeFile(volume_ / o.first, o.second);
  damage_ = c.damage;
  if (!c.withCrc) crcText_ = [](uint32_t) { return std::string(); };
  serve(entries, c.processes);
  ASSERT_TRUE(startReady());
  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ(c.text, error_) << wispLog();
  for (const auto& o : old) EXPECT_EQ(o.second, readFile(volume_ / o.first)) << o.first;
  for (const auto& e : entries) {
    const bool written = fs::is_regular_file(fs::symlink_status(volume_ / e.first));
    EXPECT_TRUE(old.count(e.first) != 0 || !written) << e.first;
  }
  for (fs::recursive_directory_iterator it(outside), end; it != end; ++it) {
    const bool file = fs::is_regular_file(it->status());
    EXPECT_TRUE(!file || readFile(it->path()) == "the user's") << it->path();
  }
  EXPECT_FALSE(fs::exists(volume_ / ".kel"));
  stop();
}

// 600 files of 1,000 bytes: 600 KB, but 600 clusters of 64 KiB on a 32 MiB medium.
void smallFilesInBigClusters(const fs::path&, const fs::path&, Files& entries, Files& old) {
  char name[32];
  for (int i = 0; i < 600; ++i) {
    std::snprintf(name, sizeof name, "navdb/f%03d.dat", i);
    entries[name] = std::string(1000, static_cast<char>('a' + i % 26));
    if (i < 10) old[name] = "old " + std::to_string(i);
  }
}

// Leaves `spare` bytes of the medium free beside what it holds now.
void fillLeaving(const fs::path& medium, uint64_t spare) {
  struct statvfs st {};
  ASSERT_EQ(0, statvfs(medium.c_str(), &st));
  const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  ASSERT_GT(free, spare);
  writeFile(medium / "pad.bin", std::string(free - spare, 'p'));
}

const char* const kInvalidSource =
    "Invalid source file for transferring. Try redownloading the service and if that does not fix the issue "
    "contact Quorvane technical support.";
const char* const kClash =
    "The medium holds a file where the data needs a folder, or a folder where it needs a file.";

INSTANTIATE_TEST_SUITE_P(
    Cases, KelNavRefusal,
    ::testing::Values(
        RefusalCase{"FilesInWholeClustersWithTheErase",
                    {"exfat", 32, 64},
                    smallFilesInBigClusters,
                    {{"oem_erase_old_dir", "1"}},
                    kNoRoom},
        RefusalCase{
            "FilesInWholeClustersOverwriting", {"exfat", 32, 64}, smallFilesInBigClusters, {}, kNoRoom},
        // Only what the erase removes makes room: a file of the same name elsewhere does not.
        RefusalCase{"ASameNamedFileOutsideTheStagingFolder",
                    {"fat12", 1, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      entries["big.dat"] = testsupport::randomBytes(600000, 7);
                      old["big.dat"] = testsupport::randomBytes(600000, 8);
                      old["NAVDB/old.dat"] = "old";
                    },
                    {{"oem_erase_old_dir", "1"}, {"destination_dir", "NAVDB"}},
                    kNoRoom},
        RefusalCase{
            "AFlatPackBelowTheRoot",
            {"exfat", 32, 0},
            [](const fs::path&, const fs::path&, Files& entries, Files& old) {
              entries["filelist.txt"] = "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n";
              entries["NAV.DB"] = "new";
              old["nav/OLD.DB"] = "old";
            },
            {{"oem_honeywell_elite_flatpack", "1"}, {"oem_erase_old_dir", "1"}, {"destination_dir", "nav"}},
            "Primus Elite transferring stopped. Service is mis-configured."},
        // The flat pack's list names a file that neither the pack nor the medium holds.
        RefusalCase{"AFlatPackListNamingAFileItLacks",
                    {"exfat", 32, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      entries["filelist.txt"] =
                          "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n2\r\nGONE.DB\r\nNAV.DB\r\n";
                      entries["NAV.DB"] = "new";
                      old["filelist.txt"] = kOldList;
                      old["OLD.DB"] = "old";
                    },
                    {{"oem_honeywell_elite_flatpack", "1"}},
                    kFailed},
        // The copy onto the root stops at a folder of the user's where a file of the pack goes.
        RefusalCase{
            "AFlatPackFileWhereTheMediumHoldsAFolder",
            {"exfat", 32, 0},
            [](const fs::path&, const fs::path&, Files& entries, Files& old) {
              entries["filelist.txt"] =
                  "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n5\r\nA.DB\r\nB.DB\r\nC.DB\r\nD.DB\r\nIDX.DB\r\n";
              for (const char* f : {"A.DB", "B.DB", "C.DB", "D.DB", "IDX.DB"}) entries[f] = "new";
              old["filelist.txt"] = kOldList;
              old["OLD.DB"] = "old";
              old["IDX.DB/mine.txt"] = "the user's folder";
            },
            {{"oem_honeywell_elite_flatpack", "1"}},
            kFailed},
        // The medium's list is beyond any list's size: the merge refuses it, and the erase must not have run.
        RefusalCase{"AFlatPackOntoAFileListBeyondItsBound",
                    {"exfat", 32, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      entries["filelist.txt"] = "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n";
                      entries["NAV.DB"] = "new";
                      entries["sub/x.db"] = "new";
                      old["filelist.txt"] = std::string(kOldList) + std::string(16u << 20, '\n');
                      old["sub/old.db"] = "old";
                    },
                    {{"oem_honeywell_elite_flatpack", "1"}, {"oem_erase_old_dir", "1"}},
                    kFailed},
        RefusalCase{"TheDestinationFolderIsALinkOffTheMedium",
                    {"ext4", 16, 0},
                    [](const fs::path& medium, const fs::path& outside, Files& entries, Files& old) {
                      writeFile(outside / "other.bin", "the user's");
                      fs::create_directory_symlink(outside, medium / "nav");
                      entries["nav/db.bin"] = "new";
                      entries["nav/idx/a.bin"] = "new";
                      old["keep.txt"] = "kept";
                    },
                    {{"destination_dir", "nav"}},
                    "The medium holds a link where the data goes; links on a medium are not followed."},
        RefusalCase{"AMembersPathIsALinkOffTheMedium",
                    {"ext4", 16, 0},
                    [](const fs::path& medium, const fs::path& outside, Files& entries, Files& old) {
                      writeFile(outside / "victim", "the user's");
                      old["nav/keep.bin"] = "kept";
                      fs::create_directories(medium / "nav");
                      fs::create_symlink(outside / "victim", medium / "nav" / "db.bin");
                      entries["nav/db.bin"] = "new";
                    },
                    {},
                    "The medium holds a link where the data goes; links on a medium are not followed."},
        // It begins with "PK", but its end record is broken: its members cannot be listed.
        RefusalCase{"AnArchiveThatCannotBeListed",
                    {"exfat", 32, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      entries["NAVDB/new.dat"] = "new";
                      old["NAVDB/old.dat"] = "old";
                    },
                    {{"oem_erase_old_dir", "1"}, {"destination_dir", "NAVDB"}},
                    kInvalidSource,
                    [](std::string& bytes) {
                      const size_t end = bytes.rfind("PK\x05\x06");
                      ASSERT_NE(std::string::npos, end);
                      bytes[end + 3] = 0x07;
                    },
                    false},
        RefusalCase{"AMemberFolderWhereTheMediumHoldsAFile",
                    {"exfat", 32, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      entries["nav/a.bin"] = "new a";
                      entries["nav/b/c.bin"] = "new c";
                      old["nav/a.bin"] = "old a";
                      old["nav/b"] = "a file of the user's";
                    },
                    {},
                    kClash},
        // 590 new names in 4 KiB clusters take about 14 clusters of directory entries.
        RefusalCase{"TheDirectoryEntriesOfNewNames",
                    {"exfat", 32, 4},
                    [](const fs::path& medium, const fs::path& outside, Files& entries, Files& old) {
                      smallFilesInBigClusters(medium, outside, entries, old);
                      for (const auto& o : old) writeFile(medium / o.first, o.second);
                      fillLeaving(medium, (590 + 6) * 4096);
                    },
                    {},
                    kNoRoom},
        // The FAT driver counts in 1 KiB blocks, the clusters are 2 KiB: 550 files of 100 bytes
        // take 1,100 KiB of the 1,004 free.
        RefusalCase{"FatClustersLargerThanTheFileSystemsBlocks",
                    {"fat12", 1, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      char name[32];
                      for (int i = 0; i < 550; ++i) {
                        std::snprintf(name, sizeof name, "nav/f%03d.dat", i);
                        entries[name] = std::string(100, 'n');
                      }
                      old["nav/f000.dat"] = "old";
                    },
                    {},
                    kNoRoom},
        // 300 long names need about 900 of the 512 entries of a FAT12 root folder.
        RefusalCase{"AFixedRootFolderWithoutTheEntries",
                    {"fat12", 1, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      char name[48];
                      for (int i = 0; i < 300; ++i) {
                        std::snprintf(name, sizeof name, "navigation-data-%03d.dat", i);
                        entries[name] = "n";
                      }
                      old["OLD.DAT"] = "old";
                    },
                    {},
                    kNoRoom},
        // On a medium that ignores letter case both spellings name the folder the erase frees once.
        RefusalCase{"OneFolderUnderTwoSpellings",
                    {"exfat", 32, 0},
                    [](const fs::path&, const fs::path&, Files& entries, Files& old) {
                      entries["NAVDB/a.bin"] = std::string(17u << 20, 'a');
                      entries["navdb/b.bin"] = std::string(17u << 20, 'b');
                      old["navdb/old.bin"] = std::string(10u << 20, 'o');
                    },
                    {{"oem_erase_old_dir", "1"}},
                    kNoRoom}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The download verifies "0x" and upper-case digits; the transfer takes what it verified.
TEST_F(KelNav, ACheckValueInUpperCaseWithItsPrefixIsWritten) {
  REQUIRE_MEDIUM((Image{"exfat", 32, 0}));
  const Files entries = {{"nav/db.bin", std::string(5000, 'x')}, {"readme.txt", "hello"}};
  crcText_ = [](uint32_t crc) {
    std::string digits = CalcCRC::crcToString(crc);
    for (char& ch : digits) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return "0x" + digits;
  };
  serve(entries);
  ASSERT_TRUE(startReady());
  EXPECT_EQ("EV_PROGRAM_COMPLETED", program()) << error_ << wispLog();
  for (const auto& e : entries) EXPECT_EQ(e.second, readFile(volume_ / e.first)) << e.first;
  EXPECT_TRUE(fs::exists(home_ / "download" / "NAV_2011.bin"));
  stop();
}

// The checks pass, the unpack fails on the archive's last member: what it
// wrote goes again, what the medium held stays.
// The medium takes the unpack into the cache and loses it at write-back, as a failing or
// counterfeit card does: the transfer fails with that text and records nothing.
TEST_F(KelNav, AMediumThatLosesTheWriteBackFailsTheTransfer) {
  KernelExt4 medium(dir_ / "ext4", volume_, 32, 1u << 20);
  REQUIRE_KERNEL_EXT4(medium);
  serve({{"nav/a.dat", testsupport::randomBytes(3 << 20, 7)}});
  ASSERT_TRUE(startReady());
  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ("The data could not be written onto the medium. The medium may be faulty or full.", error_);
  EXPECT_FALSE(fs::exists(volume_ / ".kel"));
  EXPECT_EQ(std::string::npos, wispLog().find("Transferring successful"));
  stop();
}

TEST_F(KelNav, AnUnpackThatFailsTakesBackWhatItWrote) {
  REQUIRE_MEDIUM((Image{"exfat", 32, 0}));
  const std::string last = testsupport::randomBytes(20000, 9);
  damage_ = [](std::string& bytes) {
    const size_t at = bytes.find("nav/zz.bin");
    ASSERT_NE(std::string::npos, at);
    bytes[at + 5000] = static_cast<char>(bytes[at + 5000] ^ 0x20);
  };
  serve({{"nav/a.bin", std::string(3000, 'a')}, {"nav/b/c.bin", "c"}, {"nav/zz.bin", last}});
  writeFile(volume_ / "keep.txt", "kept");
  writeFile(volume_ / "old" / "db.bin", "old");
  ASSERT_TRUE(startReady());
  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ("Transfer unpacking failed", error_) << wispLog();
  EXPECT_FALSE(fs::exists(volume_ / "nav"));
  EXPECT_EQ("kept", readFile(volume_ / "keep.txt"));
  EXPECT_EQ("old", readFile(volume_ / "old" / "db.bin"));
  EXPECT_FALSE(fs::exists(volume_ / ".kel"));
  stop();
}

// A flat pack lands on the root beside the medium's other files, and the
// medium's list gains the pack's names.
TEST_F(KelNav, AFlatPackMergesItsListIntoTheMediums) {
  REQUIRE_MEDIUM((Image{"exfat", 32, 0}));
  serve({{"filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n"}, {"NAV.DB", "new"}},
        {{"oem_honeywell_elite_flatpack", "1"}});
  writeFile(volume_ / "filelist.txt", kOldList);
  writeFile(volume_ / "OLD.DB", "old");
  ASSERT_TRUE(startReady());
  EXPECT_EQ("EV_PROGRAM_COMPLETED", program()) << error_ << wispLog();
  EXPECT_EQ("Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n2\r\nNAV.DB\r\nOLD.DB\r\n",
            readFile(volume_ / "filelist.txt"));
  EXPECT_EQ("new", readFile(volume_ / "NAV.DB"));
  EXPECT_EQ("old", readFile(volume_ / "OLD.DB"));
  stop();
}

uint64_t availableBytes(const fs::path& p) {
  struct statvfs st {};
  EXPECT_EQ(0, statvfs(p.c_str(), &st));
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// The shown free figure follows the medium only when its text changes; the
// check takes the medium's own at the time of the check.
TEST_F(KelNav, TheRoomIsTheMediumsAtTheCheckNotTheLastShownFigure) {
  REQUIRE_MEDIUM((Image{"exfat", 32, 0}));
  const uint64_t unit = [&] {
    struct statvfs st {};
    statvfs(volume_.c_str(), &st);
    return static_cast<uint64_t>(st.f_frsize);
  }();
  // The free space just below the top of what one shown text covers (texts are in 0.1 MB).
  const uint64_t free = availableBytes(volume_);
  const uint64_t top = (free - 2 * unit - 50000) / 100000 * 100000 + 50000;
  writeFile(volume_ / "pad.bin", std::string((free - (top - 12000)) / unit * unit, 'p'));
  const uint64_t before = availableBytes(volume_);
  // A file that fits that free space, but not once 60 KB more are taken.
  const uint64_t size = (before - 2 * unit) / unit * unit;
  serve({{"NAV.DB", std::string(size, 'n')}});
  ASSERT_TRUE(startReady());
  ASSERT_TRUE(kelproc::waitFor([&] { return freeSpaceShown() == strutil::bytesToString(before); }, 60))
      << freeSpaceShown() << " " << before;
  writeFile(volume_ / "fill.bin", std::string(60000, 'f'));
  const uint64_t after = availableBytes(volume_);
  ASSERT_EQ(strutil::bytesToString(before), strutil::bytesToString(after));
  ASSERT_LT(after, size);
  EXPECT_EQ("EV_PROGRAM_ERROR", program()) << wispLog();
  EXPECT_EQ(kNoRoom, error_) << wispLog();
  EXPECT_FALSE(fs::exists(volume_ / "NAV.DB"));
  EXPECT_EQ(60000u, fs::file_size(volume_ / "fill.bin"));
  stop();
}

// Bytes the process has read so far, from the page cache or the medium.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

struct RecordCase {
  const char* name;
  bool failing;
  const char* event;
  std::vector<std::string> recorded;
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class KelNavRecord : public KelNav, public ::testing::WithParamInterface<RecordCase> {};

// Whether the transfer ends well or its unpack fails after the erase, the
// record re-reads only where it erased and wrote: the entry whose file the
// erase removed (recorded in other letter case) goes, the large terrain
// service recorded elsewhere stays unread.
TEST_P(KelNavRecord, ReadsBackOnlyWhereTheTransferErasedOrWrote) {
  const RecordCase& c = GetParam();
  REQUIRE_MEDIUM((Image{"exfat", 64, 0}));
  const std::string block(10 << 20, 't');
  std::vector<std::string> terrain;
  for (const char* rel : {"/terrain/1.bin", "/terrain/2.bin", "/terrain/3.bin", "/terrain/4.bin"}) {
    writeFile(volume_.string() + rel, block);
    terrain.push_back(rel);
  }
  writeKel(volume_.string(), {{"1001", "OLDNAV", "2010", "2024-01-01", "2099-01-01", {"/navdb/old.dat"}},
                              {"1001", "TERR", "2011", "2024-01-01", "2099-01-01", terrain}});
  if (c.failing)
    damage_ = [](std::string& bytes) {
      const size_t at = bytes.find("zz.bin");
      ASSERT_NE(std::string::npos, at);
      bytes[at + 3000] = static_cast<char>(bytes[at + 3000] ^ 0x20);
    };
  serve({{"a.bin", std::string(1000, 'a')}, {"zz.bin", testsupport::randomBytes(20000, 9)}},
        {{"destination_dir", "NAVDB"}, {"oem_erase_old_dir", "1"}});
  ASSERT_TRUE(startReady());
  const long long before = bytesRead(kel_->pid());
  ASSERT_GE(before, 0) << "no read count for kel";
  EXPECT_EQ(c.event, program()) << error_ << wispLog();
  EXPECT_LT(static_cast<uint64_t>(bytesRead(kel_->pid()) - before), 4 * block.size())
      << "bytes kel read for the transfer";
  EXPECT_NE(std::string::npos, wispLog().find("Deleted 2 files prior to transferring"));
  std::vector<std::string> uids;
  for (const auto& e : metaData::jsonToMetaDataList(readFile(volume_ / ".kel"))) uids.push_back(e.u);
  EXPECT_EQ(c.recorded, uids);
  stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KelNavRecord,
    ::testing::Values(RecordCase{"Completed", false, "EV_PROGRAM_COMPLETED", {"TERR", "NAV"}},
                      RecordCase{"UnpackFailedAfterTheErase", true, "EV_PROGRAM_ERROR", {"TERR"}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
