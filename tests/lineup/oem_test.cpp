/*
 * Checks how a service line locates, downloads and unpacks its OEM data package, and when it
 * treats that data as already present. The fixture tests first put the service row and the served
 * files in place, then get the line, call download() and read back the folders, the line's state,
 * the published events, the log and the requests fake_ recorded. A package is a .kpx file in
 * downloads(), and its contents go to a folder under updates()/oem, both named from the OEM name
 * and the version. The last two tests need no fixture: they cover the check for plain path
 * components and the scoped removal of files.
 */
#include "DownloadFixture.h"
#include "PathComponent.h"
#include "PathUtil.h"
#include "ZipMaker.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;
using testsupport::FakeFailure;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class Oem : public DownloadFixture {
 protected:
  fs::path updates() const { return ActiveUserList::instance()->getUpdateDirectory(); }
  fs::path oemFolder() const { return updates() / "oem"; }

  // A package of the two entries served for that OEM name and version; returns its size.
  int64_t servePackage(const std::string& name, const std::string& version) {
    // Name and version are both in the file name, so packages served within one test do not
    // overwrite each other.
    const fs::path zip = dir_ / ("pkg_" + name + "_" + version + ".zip");
    testsupport::writeZip(zip, {{"oem.cfg", "config of " + name}, {"maps/m1.dat", randomBytes(5000, 9)}});
    fake_.serveFile("/DownloadOEMPackage.php", zip, {{"oem", name}, {"version", version}});
    return static_cast<int64_t>(fs::file_size(zip));
  }
  std::vector<testsupport::RecordedRequest> packageFetches() const {
    return fake_.requests("/DownloadOEMPackage.php");
  }
  // Entries of the OEM folder other than finished data folders: packages, partial or temporary files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // Both folders are scanned one level deep, and one that does not exist yet counts as empty.
    // The match is on a substring, so a name such as x.kpx.part is found as well as x.kpx.
    for (const fs::path& folder : {downloads(), oemFolder()}) {
      if (!fs::is_directory(folder)) continue;
      for (fs::directory_iterator it(folder), end; it != end; ++it) {
        const std::string n = it->path().filename().string();
        if (n.find(".kpx") != std::string::npos || n.find(".tmp") != std::string::npos) names.push_back(n);
      }
    }
    return names;
  }
};

}  // namespace

TEST_F(Oem, PackageFileAndDataFolderAreNamedByOemNameAndVersion) {
  addService("H1", "2011", {{"oem_package_name", "honeywell"}, {"oem_package_filesize", "100"}});
  auto l = line("H1", "2011");
  EXPECT_EQ(downloads() / "honeywell_2011.kpx", l->oemPackagePath());
  EXPECT_EQ(oemFolder() / "honeywell_2011", l->oemDirectoryPath());
  EXPECT_FALSE(l->oemDataIsCurrent());
  // Only existence counts, not what the folder holds.
  fs::create_directories(oemFolder() / "honeywell_2011");
  EXPECT_TRUE(l->oemDataIsCurrent());

  // An avidyne service uses the data installed with the application.
  addService("AV", "1", {{"oem_package_name", "avidyne"}});
  addProcess("AV", "1", "oem_avidyne");
  // The application path ends in MacOS, and the data is expected in Resources/oemdata beside it.
  // The path is asked for before those folders exist, which must throw, and again on the same line
  // once they do.
  wispconfig().setValue("kel.AppPathDir", (dir_ / "app" / "MacOS").string(), "", false);
  auto avidyne = line("AV", "1");
  EXPECT_THROW(avidyne->oemDirectoryPath(), fs::filesystem_error);
  fs::create_directories(dir_ / "app" / "MacOS");
  fs::create_directories(dir_ / "app" / "Resources" / "oemdata");
  EXPECT_EQ(fs::canonical(dir_ / "app" / "Resources" / "oemdata"), avidyne->oemDirectoryPath());
  EXPECT_TRUE(avidyne->oemDataIsCurrent());
}

// A package size without an OEM name used to keep the line from ever counting as downloaded.
TEST_F(Oem, WithoutAnOemNameThePackageCountsAsPresentAndIsNeverFetched) {
  serveService("N1", "2011", randomBytes(3000, 1), {{"oem_package_filesize", "500"}});
  auto l = line("N1", "2011");
  EXPECT_TRUE(l->oemDataIsCurrent());
  // Nothing is on disk yet, so the 500 is the package size alone: 500 for the package plus 0 of
  // the 3000 coverage bytes.
  EXPECT_EQ(500, l->downloadedSizePrv());
  EXPECT_TRUE(l->downloadOemPackage());

  EXPECT_TRUE(l->download());
  EXPECT_EQ(3, l->currentState());
  EXPECT_EQ(1, events("N1", "2011", "EV_DOWNLOAD_COMPLETED"));
  EXPECT_EQ(0, events("N1", "2011", "EV_DOWNLOAD_ERROR"));
  EXPECT_TRUE(packageFetches().empty());
}

TEST_F(Oem, ADownloadFetchesAndUnpacksThePackageOnce) {
  const int64_t size = servePackage("honeywell", "2011");
  serveService("H1", "2011", randomBytes(4000, 2),
               {{"oem_package_name", "honeywell"}, {"oem_package_filesize", std::to_string(size)}});
  auto l = line("H1", "2011");
  // The total is coverage plus package, so taking off the zip's size must leave the 4000 coverage
  // bytes.
  EXPECT_EQ(4000, static_cast<int64_t>(l->totalDownloadSize()) - size);

  EXPECT_TRUE(l->download());
  EXPECT_EQ(3, l->currentState());
  EXPECT_EQ(1, events("H1", "2011", "EV_DOWNLOAD_COMPLETED"));
  const fs::path data = oemFolder() / "honeywell_2011";
  EXPECT_EQ("config of honeywell", readFile(data / "oem.cfg"));
  EXPECT_EQ(5000u, fs::file_size(data / "maps" / "m1.dat"));
  EXPECT_TRUE(leftovers().empty());
  // This has to be an ASSERT, because the next lines index the first request.
  ASSERT_EQ(1u, packageFetches().size());
  EXPECT_EQ("honeywell", packageFetches()[0].params.at("oem"));
  EXPECT_EQ("2011", packageFetches()[0].params.at("version"));
  // No statistics for a package.
  EXPECT_EQ(1u, fake_.requests("/SetKELStats").size());
  // Once unpacked, the line's bytes count the whole package.
  EXPECT_EQ(static_cast<int64_t>(l->totalDownloadSize()), l->downloadedSizePrv());

  // With the data folder in place a second call succeeds without a request, so the count stays at
  // 1.
  EXPECT_TRUE(l->downloadOemPackage());
  EXPECT_EQ(1u, packageFetches().size());
}

TEST_F(Oem, AFailedPackageLeavesNothingBehindAndFailsTheLine) {
  FakeFailure notFound;
  notFound.status = 404;
  struct Case {
    const char* name;
    bool zip;  // a real archive, else bytes of the right size that do not unpack
    bool fail;
    const char* logged;
  } cases[] = {{"not found", true, true, "Failed to download oem package for "},
               {"not a zip", false, false, "Failed to unzip oem package for "}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own service and OEM name, F1 with oem1 and then F2 with oem2, so events
    // and folders of one case cannot satisfy the checks of the next.
    const std::string uid = "F" + std::to_string(++n);
    const std::string name = "oem" + std::to_string(n);
    int64_t size = 0;
    if (c.zip) {
      size = servePackage(name, "2011");
    } else {
      writeFile(dir_ / "junk.bin", randomBytes(2000, 3));
      fake_.serveFile("/DownloadOEMPackage.php", dir_ / "junk.bin", {{"oem", name}});
      // The row states the true size of the junk file, so the size gives no reason to reject it
      // and the failure comes from unpacking.
      size = 2000;
    }
    if (c.fail) fake_.addFailure("/DownloadOEMPackage.php", notFound);
    serveService(uid, "2011", randomBytes(1000, 4),
                 {{"oem_package_name", name}, {"oem_package_filesize", std::to_string(size)}});
    auto l = line(uid, "2011");
    l->setPause(false);
    // download() returns true even though the package failed; the failure shows in state 2 and in
    // the error event.
    EXPECT_TRUE(l->download());
    EXPECT_EQ(2, l->currentState());
    EXPECT_EQ(1, events(uid, "2011", "EV_DOWNLOAD_ERROR"));
    EXPECT_TRUE(logHas(c.logged + l->toString()));
    EXPECT_TRUE(logHas("Downloading error: " + l->toString()));
    EXPECT_FALSE(fs::exists(oemFolder() / (name + "_2011")));
    EXPECT_TRUE(leftovers().empty());
    // The coverage file stays and is not fetched again.
    EXPECT_TRUE(fs::exists(dataFile(uid, "2011")));
  }
}

// Names from the maker's rows become folder and file names only as one plain component each.
TEST_F(Oem, NamesThatAreNoPlainFileNameAreRefused) {
  struct Case {
    const char* name;
    const char* oemName;
    const char* version;
    const char* filename;  // of the coverage; empty for the default
  } cases[] = {{"parent folder", "../../escape", "2011", ""},
               {"slash", "a/b", "2011", ""},
               {"backslash", "a\\b", "2011", ""},
               {"dots", "a..b", "2011", ""},
               {"version", "honeywell", "..", "V.bin"},
               {"coverage file", "", "2011", "../escape.bin"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "U" + std::to_string(++n);
    Row cols = {{"oem_package_name", c.oemName}, {"oem_package_filesize", "100"}};
    // The version case names a plain V.bin, so its coverage name gives no cause for refusal and
    // the version ".." is what is tested.
    if (*c.filename) cols["filename"] = c.filename;
    serveService(uid, c.version, randomBytes(1000, 5), cols);
    auto l = line(uid, c.version);
    // The coverage file case has no OEM name. Its package would count as present, so these three
    // expectations do not apply to it.
    if (*c.oemName) {
      EXPECT_TRUE(l->oemDirectoryPath().empty());
      EXPECT_FALSE(l->oemDataIsCurrent());
      EXPECT_FALSE(l->downloadOemPackage());
    }
    l->setPause(false);
    EXPECT_TRUE(l->download());
    EXPECT_EQ(1, events(uid, c.version, "EV_DOWNLOAD_ERROR"));
  }
  // Refusal has to come before any request: no case may reach the server for a package.
  EXPECT_TRUE(packageFetches().empty());
  EXPECT_TRUE(logHas("OEM name or version is not a plain file name for "));
  EXPECT_TRUE(logHas("Refusing download file name that is not a plain file name: ../escape.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "escape.bin"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape_2011"));
  EXPECT_FALSE(fs::exists(updates() / "escape_2011"));
}

TEST(PathComponent, OnlyOneNonEmptyNameWithoutSeparatorsOrDotDot) {
  struct Case {
    // A std::string keeps the embedded NUL of the last case. As a C string, "a\0b" would end after
    // "a" and look like a plain name.
    std::string text;
    // Single dots inside a name are fine, as in 2011.1, but two in a row are refused anywhere,
    // even in a..b, which would not climb out of a folder.
    bool plain;
  } cases[] = {{"honeywell", true},
               {"2011.1", true},
               {"A B", true},
               {"", false},
               {".", false},
               {"..", false},
               {"a..b", false},
               {"a/b", false},
               {"/abs", false},
               {"a\\b", false},
               {std::string("a\0b", 3), false}};
  for (const Case& c : cases) EXPECT_EQ(c.plain, isPlainPathComponent(c.text)) << c.text;
}

TEST(AutoRm, RemovesWhatItHoldsUnlessReleased) {
  testsupport::TempDir dir;
  writeFile(dir / "file", "x");
  writeFile(dir / "tree" / "sub" / "file", "x");
  writeFile(dir / "kept", "x");
  {
    // The guards act when this scope closes, so the checks stand after it. One holds a file and
    // one a folder with contents, which must go as a whole.
    PathUtil::AutoRm file(dir / "file");
    PathUtil::AutoRm tree(dir / "tree");
    PathUtil::AutoRm kept(dir / "kept");
    // A path that does not exist and an empty one must both pass through destruction quietly.
    PathUtil::AutoRm missing(dir / "missing");
    // Braces are needed here: with parentheses the line would declare a function named empty
    // instead of creating a guard.
    PathUtil::AutoRm empty{fs::path()};
    kept.release();
  }
  EXPECT_FALSE(fs::exists(dir / "file"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_TRUE(fs::exists(dir / "kept"));
}
