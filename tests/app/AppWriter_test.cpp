// Application updates handed to the shell through the installer folder.
#include <boost/make_shared.hpp>

#include "AppWriter.h"
#include "Bindings.h"
#include "CalcCRC.h"
#include "LineupNeighbours.h"
#include "ManagerFixture.h"
#include "ServiceLine.h"
#include "User.h"
#include "wispconfig.h"

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char* const kInstaller = "KelApp-3.15.pkg";

// Each test hands over one line's installer and then looks at the folder, the log and the recorded
// events. The write directory is home/.wisp, so the installer folder is expected at
// home/installer, as folder() spells it out.
class AppUpdate : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    fs::create_directories(home_);
    wispconfig().setValue("kel.WriteDir", (home_ / ".wisp").string(), "", false);
    getdevices::Instance(options_);
    bindNeighbours();
  }
  // Undoes the binding made in SetUp(), which would otherwise outlive the test in a process that
  // runs several.
  void TearDown() override { LineupNeighbours::bind(nullptr); }

  // The update line 1234 with its downloaded installer; the row gives
  // `size` and `crc` (the file's own values when empty).
  boost::shared_ptr<ServiceLine> updateLine(const std::string& size = "", const std::string& crc = "") {
    writeFile(download(), bytes_);
    // The CRC is taken from the bytes just written, so a row with no overrides matches its file:
    // 20000 letters plus "end", 20003 bytes.
    const uint32_t own = CalcCRC::CalcCRC32(bytes_.data(), bytes_.size());
    // A customer of each test's own: the active users outlive the test.
    static int tests = 0;
    // The first call in a process gives customer C1 with user pilotC1, the next C2 with pilotC2.
    const std::string cust = "C" + std::to_string(++tests), user = "pilot" + cust;
    addService("1234", "3.15",
               {{"customer_number", cust},
                {"category", "2"},
                {"filename", kInstaller},
                {"file_size", size.empty() ? std::to_string(bytes_.size()) : size},
                {"file_crc", crc.empty() ? CalcCRC::crcToString(own) : crc}});
    // The row is in place before the user is added; the line is then looked up by service id and
    // version joined with an underscore.
    ActiveUserList::instance()->addUser(cust, user, "h");
    auto line = ActiveUserList::instance()->getUser(user)->getService("1234_3.15");
    EXPECT_TRUE(line);
    return line;
  }
  // The transfer as /program and the transfer thread run it.
  void transfer(ServiceLine& line) {
    const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
    // A start that is refused returns its reason, and the assertion then leaves this helper before
    // program() runs. It does not end the calling test, whose own checks still follow.
    ASSERT_EQ("", line.programStart("appupdate", counter, ""));
    // Taken off the shared process queue, the line is run on the test's own thread, so the results
    // can be checked as soon as transfer() returns.
    ServiceLine::m_processQueue.removeService(line.shared_from_this());
    line.program();
  }
  fs::path download() const { return downloads() / kInstaller; }
  fs::path folder() const { return home_ / "installer"; }

  fs::path home_ = dir_ / "home";
  std::string bytes_ = std::string(20000, 'i') + "end";
};

}  // namespace

TEST_F(AppUpdate, TheCheckedInstallerReplacesTheOldOneAndIsRecordedForTheShell) {
  auto line = updateLine();
  // Left from an earlier update: a file of the same name, reached through a link.
  writeFile(dir_ / "elsewhere", "keep me");
  fs::create_directories(folder());
  // Writing through this link would change the file outside the folder. The checks below therefore
  // want a regular file under the installer's name and the link's target untouched.
  fs::create_symlink(dir_ / "elsewhere", folder() / kInstaller);
  writeFile(folder() / AppWriter::kRecordName, "file=old.pkg\n");

  transfer(*line);
  EXPECT_TRUE(logHas("Transferring successful")) << logText();
  EXPECT_EQ(bytes_, readFile(folder() / kInstaller));
  EXPECT_FALSE(fs::is_symlink(folder() / kInstaller));
  EXPECT_EQ("keep me", readFile(dir_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(download()));
  // The record is compared whole, so nothing of the old.pkg record may remain: three lines with
  // the file name, size=20003 and the CRC in the form crcToString() gives.
  EXPECT_EQ("file=" + std::string(kInstaller) + "\nsize=" + std::to_string(bytes_.size()) +
                "\ncrc32=" + CalcCRC::crcToString(CalcCRC::CalcCRC32(bytes_.data(), bytes_.size())) + "\n",
            readFile(folder() / AppWriter::kRecordName));
  EXPECT_EQ(folder().string(), wispconfig().getValue("kel.InstallerDir", ""));
  EXPECT_EQ(1u, count("EV_INSTALLER_READY"));
}

// One refused update: an empty size or crc keeps the file's own value, removeHome takes away the
// installer folder's parent, and text is the reason expected in the log.
struct Refusal {
  const char* name;
  std::string size, crc;
  bool removeHome;
  const char* text;
};
// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class AppUpdateRefused : public AppUpdate, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AppUpdateRefused, NothingIsHandedOverAndTheDownloadGoes) {
  const Refusal& c = GetParam();
  auto line = updateLine(c.size, c.crc);
  // Only after updateLine() has set up the line, so the missing parent is first met by the
  // transfer itself.
  if (c.removeHome) fs::remove_all(home_);
  transfer(*line);
  EXPECT_TRUE(logHas("Transferring error [" + line->toString() + "] [" + c.text + "]")) << logText();
  EXPECT_FALSE(logHas("Transferring successful"));
  EXPECT_FALSE(fs::exists(download()));
  EXPECT_FALSE(fs::exists(folder() / kInstaller));
  EXPECT_FALSE(fs::exists(folder() / AppWriter::kRecordName));
  EXPECT_EQ(0u, count("EV_INSTALLER_READY"));
}

// The file has 20003 bytes, so 20004 is wrong by one; "0" is not empty and reaches the row as it
// stands. The first four rows fail the check of the source, while the last has matching values and
// fails only at the folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppUpdateRefused,
    ::testing::Values(Refusal{"NoSize", "0", "", false, "Invalid source file for transferring."},
                      Refusal{"OtherSize", "20004", "", false, "Invalid source file for transferring."},
                      Refusal{"OtherCrc", "", "12345678", false, "Invalid source file for transferring."},
                      Refusal{"NoCrc", "", "not hex", false, "Invalid source file for transferring."},
                      Refusal{"NoParentForTheFolder", "", "", true, "Try the application update again!"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A trailing slash does not count as a level: /data/wisp/ gives /data/installer, not
// /data/wisp/installer. The root and an empty path have nothing beside them and give an empty
// path.
TEST(InstallerFolder, IsBesideTheWriteDirectoryWhateverItsName) {
  const struct {
    const char* writeDir;
    const char* folder;
  } cases[] = {{"/home/ann/.wisp", "/home/ann/installer"},
               {"/data/maps", "/data/installer"},
               {"/data/wisp/", "/data/installer"},
               {"/wisp", "/installer"},
               {"/", ""},
               {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(c.folder, AppWriter::installerFolder(c.writeDir).string()) << c.writeDir;
}
