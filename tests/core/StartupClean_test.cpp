/*
 * Checks what the cleaning at start-up removes and what it leaves, in a temporary folder tree.
 * Files are made old by setting their times, and database records name the ones to keep.
 * downloadLookupName links the two, turning a name on disk into the name that is looked up.
 * cleanDownloadFiles takes no arguments, so the folders and the database must be set up before it
 * is called.
 */
#include "StartupClean.h"
#include "FakeFolders.h"
#include "FileHelpers.h"
#include "TempDir.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <ctime>

namespace fs = boost::filesystem;

namespace {
// Sets a file's times to `hours` and `minutes` before now.
void age(const fs::path& p, int hours, int minutes = 0) {
  // Time passes between this call and the clean, so a file set to exactly its limit is at least
  // that old by then, while one set a minute younger has that minute to spare.
  const time_t t = time(nullptr) - hours * 3600 - minutes * 60;
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(0, utimes(p.c_str(), tv)) << p;
}
}  // namespace

TEST(RemoveOldInstallers, RemovesOnlyInstallerFiles) {
  testsupport::TempDir dir;
  // The extension is compared without regard to case.
  testsupport::writeFile(dir / "Setup.PKG", "x");
  testsupport::writeFile(dir / "other.exe", "x");
  testsupport::writeFile(dir / "notes.txt", "x");
  // A folder with an installer's name must stay.
  fs::create_directories(dir / "old.pkg");
  RemoveOldInstallers(dir.str());
  EXPECT_FALSE(fs::exists(dir / "Setup.PKG"));
  EXPECT_FALSE(fs::exists(dir / "other.exe"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "old.pkg"));
  // An empty path and a missing folder are both accepted without an exception.
  RemoveOldInstallers("");
  RemoveOldInstallers((dir / "missing").string());
}

// The first number is replaced by the second: 1801_1802 is looked up as 1802_1802. Numbers of
// unequal length, a missing ".zip" or a missing marker leave the name alone. When both markers
// occur, the numbers behind TCR are the ones rewritten.
TEST(DownloadLookupName, ChartUpdatesUseTheirTargetCycle) {
  struct Case {
    const char* name;
    const char* lookedUp;
  } cases[] = {
      {"ABC_TCL_1801_1802.zip", "ABC_TCL_1802_1802.zip"},
      {"ABC_TCR_1801_1802.zip", "ABC_TCR_1802_1802.zip"},
      {"ABC_TCL_18_1802.zip", "ABC_TCL_18_1802.zip"},
      {"ABC_TCR_1801_1802", "ABC_TCR_1801_1802"},
      {"ABC_TCR_.zip", "ABC_TCR_.zip"},
      {"plain_1801_1802.zip", "plain_1801_1802.zip"},
      {"A_TCL_X_TCR_11_22.zip", "A_TCL_X_TCR_22_22.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lookedUp, downloadLookupName(c.name)) << c.name;
}

TEST(CleanDownloadFiles, RemovesOnlyOldUnnamedFiles) {
  testsupport::TempDir dir;
  testsupport::FakeFolders folders(dir.path());
  wispdb db((dir / "wisp.dat").string());
  ASSERT_TRUE(db.InitTables());
  // The first name is recorded in its looked-up form, so "ABC_TCR_1801_1802.zip" on disk is kept
  // only if the lookup converts it.
  for (const char* name : {"ABC_TCR_1802_1802.zip", "named.zip"}) {
    ASSERT_EQ(0, db.execute(
                     "INSERT INTO services (unique_service_id, customer_number, category, service_code, "
                     "order_code, product_item, version, filename) VALUES (?, 'c', 8, 's', 'o', 'p', '1', ?)",
                     std::string(name), std::string(name)));
  }
  // Alerts have a table of their own; "kept.pdf" is far past its limit and survives through this
  // record.
  ASSERT_EQ(0, db.execute("INSERT INTO alerts_files (alert_id, customer_number, name) VALUES ('a', 'c', ?)",
                          std::string("kept.pdf")));

  const fs::path dl = folders.downloadDirectory();
  // The limits are 48 hours for downloads, 720 for updates and 96 for alerts; a file exactly at
  // its limit goes, one a minute younger stays. A ".part" file is judged by the name without that
  // ending, so a partial download of a recorded file is kept.
  struct File {
    fs::path path;
    int hours, minutes;
    bool survives;
  } files[] = {
      {dl / "young.zip", 47, 59, true},
      {dl / "old.zip", 48, 0, false},
      {dl / "named.zip", 100, 0, true},
      {dl / "ABC_TCR_1801_1802.zip", 100, 0, true},
      {dl / "ABC_TCL_18_1802.zip", 100, 0, false},
      {dl / "named.zip.part", 100, 0, true},
      {dl / "ABC_TCR_1801_1802.zip.part", 100, 0, true},
      {dl / "old.zip.part", 100, 0, false},
      {fs::path(folders.updateDirectory()) / "oem" / "young", 719, 59, true},
      {fs::path(folders.updateDirectory()) / "oem" / "old", 720, 0, false},
      {dir / "htdocsrw" / "alerts" / "young.pdf", 95, 59, true},
      {dir / "htdocsrw" / "alerts" / "old.pdf", 96, 0, false},
      {dir / "htdocsrw" / "alerts" / "kept.pdf", 200, 0, true},
  };
  for (const File& f : files) {
    testsupport::writeFile(f.path, "data");
    age(f.path, f.hours, f.minutes);
  }
  cleanDownloadFiles();
  for (const File& f : files) EXPECT_EQ(f.survives, fs::exists(f.path)) << f.path;
}

TEST(CleanDownloadFiles, NothingIsCleanedWithoutDownloadFolder) {
  testsupport::TempDir dir;
  testsupport::FakeFolders folders(dir.path());
  wispdb db((dir / "wisp.dat").string());
  ASSERT_TRUE(db.InitTables());
  // A file where the download folder belongs: the folder cannot be made.
  testsupport::writeFile(dir / "download", "not a folder");
  const fs::path oldOem = dir / "update" / "oem" / "old";
  const fs::path oldAlert = dir / "htdocsrw" / "alerts" / "old.pdf";
  // At 2000 hours both files are far past their limits of 720 and 96, so they can remain only
  // because the clean did not run.
  for (const fs::path& p : {oldOem, oldAlert}) {
    testsupport::writeFile(p, "data");
    age(p, 2000);
  }
  cleanDownloadFiles();
  EXPECT_TRUE(fs::exists(oldOem));
  EXPECT_TRUE(fs::exists(oldAlert));
}
