// The Primus Elite file list on real folders: its labels, its bytes, the
// merge of lists that chart and navigation data leave on one medium.
#include "primuselite.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <stdexcept>

#include "FileHelpers.h"
#include "TempDir.h"
#include "wisplog.h"

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;
using Manifest = primuselite::ELITE_MANIFEST;

namespace {

// Exercises primuselite on a temporary folder that plays the medium's root, checking both
// filelist.txt and the data files beside it. A list holds four header lines (product, second line,
// cycle label, count) and then one bare file name per line. Lists are built from chart files,
// written, read back and merged one step at a time; CreateChartManifest and CreateManifest then
// run those steps together on the medium. SetUp opens the log first, because many cases look for a
// message through logHas.
class PrimusElite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log lies in dir_, beside the medium and not on it, so it does not disturb the case that
    // counts the medium's entries. A fatal failure here keeps gtest from running the test body.
    ASSERT_EQ(0, wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 1 << 20));
    fs::create_directories(medium_);
  }
  // Searches the whole log file, so a message from any earlier step of the same test also counts
  // as found.
  bool logHas(const std::string& text) const {
    return readFile(dir_ / "wisp.log").find(text) != std::string::npos;
  }
  // The medium's root, written as the device gives it: with a trailing "/".
  std::string root() const { return medium_.string() + "/"; }

  // Has to stay declared before medium_, whose initialiser uses it; members are initialised in
  // order of declaration.
  testsupport::TempDir dir_;
  fs::path medium_ = dir_ / "NAV";
  primuselite elite_;
};

TEST_F(PrimusElite, TheCycleLabelComesFromAChartVersion) {
  // The label takes the third to sixth digits: 202302.1 gives 2302. Six, seven and eight
  // characters are accepted here, while the nine of 202302.11 are kept unchanged as the label and
  // logged. Fewer than six throw.
  const struct {
    const char* version;
    const char* label;
  } cases[] = {{"202302.1", "Blue CD 2302"}, {"202302", "Blue CD 2302"}, {"2023021", "Blue CD 2302"},
               {"202302.11", "202302.11"},   {"20230", nullptr},         {"2023", nullptr}};
  for (const auto& c : cases) {
    Manifest list;
    if (c.label == nullptr) {
      EXPECT_THROW(elite_.getChartManifest({}, c.version, list), std::out_of_range) << c.version;
      continue;
    }
    elite_.getChartManifest({}, c.version, list);
    EXPECT_EQ(c.label, list.cycle) << c.version;
    EXPECT_EQ("Primus Elite ELP", list.product);
    EXPECT_EQ("  ", list.second);
  }
  EXPECT_TRUE(logHas("Chart data cycle didn't pass integrity checks: 202302.11  expecting yyyymm.x"));
  // An empty version is not treated as a short one: it does not throw, and it leaves all three
  // headers empty.
  Manifest empty;
  elite_.getChartManifest({}, "", empty);
  EXPECT_EQ("", empty.product + empty.second + empty.cycle);
}

TEST_F(PrimusElite, ChartFilesAreListedByTheirBareNames) {
  // Five entries leave three names. The second falls back to fp, the third loses its line ending,
  // the fourth is the list itself and is skipped, and the fifth repeats the first.
  std::vector<metaData::FileData> files(5);
  files[0].fullPath = "/media/NAV/charts/A.DAT";
  files[1].fp = "/B.IDX";  // no full path: the medium-relative one
  files[2].fullPath = "C.TCL\r\n";
  files[3].fullPath = "/media/NAV/filelist.txt";
  files[4].fullPath = "/media/NAV/charts/A.DAT";
  Manifest list;
  elite_.getChartManifest(files, "202302.1", list);
  EXPECT_EQ((std::set<std::string>{"A.DAT", "B.IDX", "C.TCL"}), list.files);
  EXPECT_EQ("3", list.count);
}

TEST_F(PrimusElite, AListIsWrittenWithCrLfAndReadBack) {
  Manifest list;
  list.product = "Primus Elite ELP";
  list.second = "  ";
  list.cycle = "Blue CD 2302";
  list.count = "2";
  // The names are held in a set, so they are written in sorted order, a.dat before b.dat, whatever
  // order they were given in.
  list.files = {"b.dat", "a.dat"};
  ASSERT_TRUE(elite_.writeManifestFile(medium_ / "filelist.txt", list));
  EXPECT_EQ("Primus Elite ELP\r\n  \r\nBlue CD 2302\r\n2\r\na.dat\r\nb.dat\r\n",
            readFile(medium_ / "filelist.txt"));
  Manifest back;
  elite_.readManifestFile(medium_ / "filelist.txt", back);
  EXPECT_EQ(list.product, back.product);
  EXPECT_EQ(list.second, back.second);
  EXPECT_EQ(list.cycle, back.cycle);
  EXPECT_EQ(list.count, back.count);
  EXPECT_EQ(list.files, back.files);
}

TEST_F(PrimusElite, ReadingKeepsOnlyPlainNamesOfEndedLines) {
  // A name counts only when a line feed ends its line, so the unfinished b.dat is dropped. A
  // trailing slash or backslash is taken off before the name is judged, which turns dir/ into dir,
  // while names that still hold a path are skipped. The count line does not decide how many names
  // are read: the second text says 4 and yields one.
  const struct {
    const char* name;
    std::string text;
    std::set<std::string> files;
  } cases[] = {
      {"last line without its line feed", "P\n \nL\n2\na.dat\nb.dat", {"a.dat"}},
      {"names that would leave the root",
       "P\n \nL\n4\n../x.dat\n/etc/passwd\nsub/y.dat\nok.dat\r\n",
       {"ok.dat"}},
      {"trailing separators and empty lines", "P\n \nL\n2\ndir/\n\nc.dat\\\r\n", {"dir", "c.dat"}},
      {"four characters or fewer", "a\nb\n", {}},
  };
  for (const auto& c : cases) {
    writeFile(medium_ / "filelist.txt", c.text);
    Manifest list;
    elite_.readManifestFile(medium_ / "filelist.txt", list);
    EXPECT_EQ(c.files, list.files) << c.name;
  }
  EXPECT_TRUE(logHas("file list name skipped: [../x.dat]"));
  // A list that does not exist is no error. It reads as empty, and names already in the target are
  // cleared.
  Manifest none;
  none.files = {"stale"};
  elite_.readManifestFile(medium_ / "missing.txt", none);
  EXPECT_TRUE(none.files.empty());
}

TEST_F(PrimusElite, MergingKeepsTheLongerHeadersTheNewCycleAndTheUnion) {
  // Each Manifest is given as product, second line, cycle, count and files. The longer header
  // wins, and on equal length the new one does: "Blue CD 2302" and "Blue CD 2301" both have 12
  // characters, so the new label stays, while the 7 of "Blue CD" lose to the older 12.
  const struct {
    const char* name;
    Manifest fresh, old;
    const char *product, *second, *cycle;
  } cases[] = {
      {"new cycle wins",
       {"Primus Elite ELP", "  ", "Blue CD 2302", "", {}},
       {"Primus Elite ELP", "  ", "Blue CD 2301", "", {}},
       "Primus Elite ELP",
       "  ",
       "Blue CD 2302"},
      {"an empty new list keeps the old headers",
       {},
       {"Primus Elite ELP", "  ", "Blue CD 2301", "", {}},
       "Primus Elite ELP",
       "  ",
       "Blue CD 2301"},
      {"the two blanks survive an empty old list",
       {"Primus Elite ELP", "  ", "Blue CD 2302", "", {}},
       {},
       "Primus Elite ELP",
       "  ",
       "Blue CD 2302"},
      {"a longer old cycle is kept",
       {"", "", "Blue CD", "", {}},
       {"", "", "Blue CD 2301", "", {}},
       "",
       "",
       "Blue CD 2301"},
  };
  for (const auto& c : cases) {
    Manifest merged;
    elite_.mergedata(c.fresh, c.old, merged);
    EXPECT_EQ(c.product, merged.product) << c.name;
    EXPECT_EQ(c.second, merged.second) << c.name;
    EXPECT_EQ(c.cycle, merged.cycle) << c.name;
  }
  // The target starts with a stale name to show that it is replaced and not added to. The shared
  // name b is counted once, which makes 3.
  Manifest fresh, old, merged;
  fresh.files = {"a", "b"};
  old.files = {"b", "c"};
  merged.files = {"stale"};
  elite_.mergedata(fresh, old, merged);
  EXPECT_EQ((std::set<std::string>{"a", "b", "c"}), merged.files);
  EXPECT_EQ("3", merged.count);
}

TEST_F(PrimusElite, ChartsThenNavigationDataShareOneList) {
  for (const char* f : {"CHARTS.BIN", "IDX.DAT"}) writeFile(medium_ / f, "chart");
  std::vector<metaData::FileData> charts = {metaData::FileData((medium_ / "CHARTS.BIN").string()),
                                            metaData::FileData((medium_ / "IDX.DAT").string())};
  ASSERT_TRUE(elite_.CreateChartManifest(root(), charts, "202302.1"));

  const fs::path source = dir_ / "unpacked";
  // IDX.DAT is in both sets. The merged list therefore counts 3 names and not 4, the label moves
  // from 2302 to 2303, and the navigation set's bytes replace the chart file's.
  writeFile(source / "filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n2\r\nNAV.DB\r\nIDX.DAT\r\n");
  writeFile(source / "NAV.DB", "nav");
  writeFile(source / "IDX.DAT", "nav index");
  ASSERT_TRUE(elite_.CreateManifest(source.string(), root()));
  EXPECT_EQ("Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n3\r\nCHARTS.BIN\r\nIDX.DAT\r\nNAV.DB\r\n",
            readFile(medium_ / "filelist.txt"));
  EXPECT_EQ("nav", readFile(medium_ / "NAV.DB"));
  EXPECT_EQ("nav index", readFile(medium_ / "IDX.DAT"));
}

TEST_F(PrimusElite, AListedFileMissingOrAListNotWrittenFails) {
  const fs::path source = dir_ / "unpacked";
  // GONE.DB is named in the list but exists neither in the unpacked set nor on the medium.
  writeFile(source / "filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n2\r\nNAV.DB\r\nGONE.DB\r\n");
  writeFile(source / "NAV.DB", "nav");
  EXPECT_FALSE(elite_.CreateManifest(source.string(), root()));
  EXPECT_TRUE(logHas("file list check.  missing file: [" + (medium_ / "GONE.DB").string() + "]"));

  // A list that cannot be written leaves the medium unreadable for the unit.
  writeFile(source / "filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n1\r\nNAV.DB\r\n");
  fs::remove(medium_ / "filelist.txt");
  // A folder takes the list's name, so no file can be written there. The folder inside it keeps it
  // from being removed as an empty one.
  fs::create_directories(medium_ / "filelist.txt" / "blocked");
  EXPECT_FALSE(elite_.CreateManifest(source.string(), root()));
  EXPECT_TRUE(logHas("failed to write this file: " + (medium_ / "filelist.txt").string()));
  EXPECT_FALSE(elite_.CreateChartManifest(root(), {}, "202302.1"));
}

// A list that cannot be written takes back what the copy wrote onto the root:
// new files, and a same-named one it overwrote (its old bytes are gone, as
// after a failed unpack); the medium's other files stay.
TEST_F(PrimusElite, AListNotWrittenTakesBackTheCopy) {
  const fs::path source = dir_ / "unpacked";
  writeFile(source / "NAV.DB", "nav");
  writeFile(source / "NEW.DB", "new");
  // This name is in the set as well, so the copy overwrites it and the clean-up then removes it.
  // KEEP.DB is only on the medium and has to survive.
  writeFile(medium_ / "NAV.DB", "old nav");
  writeFile(medium_ / "KEEP.DB", "mine");
  fs::create_directories(medium_ / "filelist.txt" / "blocked");
  EXPECT_FALSE(elite_.CreateManifest(source.string(), root()));
  EXPECT_TRUE(logHas("failed to write this file: " + (medium_ / "filelist.txt").string()));
  EXPECT_FALSE(fs::exists(medium_ / "NEW.DB"));
  EXPECT_FALSE(fs::exists(medium_ / "NAV.DB"));
  EXPECT_EQ("mine", readFile(medium_ / "KEEP.DB"));
  EXPECT_TRUE(fs::is_directory(medium_ / "filelist.txt" / "blocked"));
  size_t entries = 0;
  // The iterator does not descend, so the blocked folder inside filelist.txt is not counted.
  for (fs::directory_iterator it(medium_), end; it != end; ++it) ++entries;
  EXPECT_EQ(2u, entries);  // KEEP.DB and the folder: no temporary list is left
}

// The set's own list is merged, never copied over the medium's: a list that
// names a file neither holds leaves the medium's list and files as they were.
TEST_F(PrimusElite, AListThatCannotBeMetChangesNothing) {
  const fs::path source = dir_ / "unpacked";
  writeFile(source / "filelist.txt", "Primus Elite ELP\r\n  \r\nBlue CD 2303\r\n2\r\nGONE.DB\r\nNAV.DB\r\n");
  writeFile(source / "NAV.DB", "nav");
  // Kept in a variable so that the medium's list can be compared byte for byte after the refusal.
  const std::string old = "Primus Elite ELP\r\n  \r\nBlue CD 2301\r\n1\r\nOLD.DB\r\n";
  writeFile(medium_ / "filelist.txt", old);
  writeFile(medium_ / "OLD.DB", "old");
  EXPECT_FALSE(elite_.CreateManifest(source.string(), root()));
  EXPECT_TRUE(logHas("file list check.  missing file: [" + (medium_ / "GONE.DB").string() + "]"));
  EXPECT_EQ(old, readFile(medium_ / "filelist.txt"));
  EXPECT_FALSE(fs::exists(medium_ / "NAV.DB"));
  EXPECT_EQ("old", readFile(medium_ / "OLD.DB"));
}

// The medium's list is the medium's: a link in its place is neither read nor written through
// (it is replaced), and a file far larger than any list is not read.
TEST_F(PrimusElite, AListUpToItsBoundIsReadWhole) {
  std::string list = "Primus Elite ELP\r\n  \r\nBlue CD 2301\r\n1\r\nOLD.DAT\r\n";
  // Pads the text with line feeds to exactly 16 MiB, 16777216 bytes. The empty lines give no
  // names, so OLD.DAT is still the only one read. One more byte, added below, passes the bound and
  // the read throws.
  list += std::string((16u << 20) - list.size(), '\n');
  writeFile(medium_ / "filelist.txt", list);
  Manifest read;
  elite_.readManifestFile(medium_ / "filelist.txt", read);
  EXPECT_EQ(std::set<std::string>({"OLD.DAT"}), read.files);
  list += '\n';
  writeFile(medium_ / "filelist.txt", list);
  EXPECT_THROW(elite_.readManifestFile(medium_ / "filelist.txt", read), std::runtime_error);
}

TEST_F(PrimusElite, OnlyAMediumsRootTakesTheList) {
  const std::string folder = (medium_ / "sub").string();
  EXPECT_TRUE(elite_.validateDestDir(root()));
  EXPECT_FALSE(elite_.validateDestDir(folder));
  EXPECT_TRUE(logHas("Trying to program to non-root folder. [" + folder + "]"));
  // validateDestDir only returns false and logs, whereas the two calls that create a list throw,
  // each with its own text. The source folder is never made in this test, so the destination has
  // to be judged before the source is read.
  try {
    elite_.CreateManifest((dir_ / "unpacked").string(), folder);
    ADD_FAILURE() << "a folder below the root was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Primus Elite transferring stopped. Service is mis-configured.", e.what());
  }
  try {
    elite_.CreateChartManifest(folder, {}, "202302.1");
    ADD_FAILURE() << "a folder below the root was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Primus Elite transferring stopped. Service is mis-configured. Expecting a root directory",
                 e.what());
  }
  EXPECT_FALSE(fs::exists(medium_ / "sub" / "filelist.txt"));
}

TEST_F(PrimusElite, OldDataFilesGoFromTheFolderOnly) {
  // Of the two .bin files only charts.bin goes, so that extension alone does not condemn a file.
  // A.PDF and notes.TXT show that upper-case extensions are matched, and deep.dat that subfolders
  // are not entered.
  for (const char* f : {"charts.bin", "A.PDF", "notes.TXT", "keep.bin", "sub/deep.dat"})
    writeFile(medium_ / f, "x");
  elite_.DelFiles(medium_.string());
  for (const char* gone : {"charts.bin", "A.PDF", "notes.TXT"})
    EXPECT_FALSE(fs::exists(medium_ / gone)) << gone;
  for (const char* kept : {"keep.bin", "sub/deep.dat"}) EXPECT_TRUE(fs::exists(medium_ / kept)) << kept;
}

// The list on the medium is read and written back with the new names: never through a link
// off the medium, and never read beyond any chart set's size.
TEST_F(PrimusElite, AListThatIsALinkOrTooLargeIsRefusedAndNothingOffTheMediumChanges) {
  const fs::path outside = dir_ / "outside.txt";
  const std::string kept = "Primus Elite ELP\r\n  \r\nBlue CD 2301\r\n1\r\nSECRET.DB\r\n";
  writeFile(outside, kept);
  // The link's target lies beside the medium, so any read or write that followed the link would
  // leave it.
  fs::create_symlink(outside, medium_ / "filelist.txt");
  // The call for a whole medium reports the refusal by returning false, while readManifestFile,
  // called directly below, throws. The link itself has to remain, neither followed nor replaced.
  EXPECT_FALSE(elite_.CreateChartManifest(root(), {metaData::FileData((medium_ / "CHARTS.BIN").string())},
                                          "202302.1"));
  EXPECT_EQ(kept, readFile(outside));
  EXPECT_TRUE(fs::is_symlink(medium_ / "filelist.txt"));
  Manifest read;
  EXPECT_THROW(elite_.readManifestFile(medium_ / "filelist.txt", read), std::runtime_error);
  EXPECT_FALSE(elite_.writeManifestFile(medium_ / "filelist.txt", read));
  EXPECT_EQ(kept, readFile(outside));

  fs::remove(medium_ / "filelist.txt");
  std::string huge = "Primus Elite ELP\r\n  \r\nBlue CD 2301\r\n1\r\n";
  while (huge.size() <= (16u << 20)) huge += "ANOTHER.DB\r\n";
  // Unlike the padded list in the earlier case, this one is filled with real name lines of 12
  // bytes each, up to the first length above 16 MiB.
  writeFile(medium_ / "filelist.txt", huge);
  EXPECT_THROW(elite_.readManifestFile(medium_ / "filelist.txt", read), std::runtime_error);
  EXPECT_FALSE(elite_.CreateChartManifest(root(), {}, "202302.1"));
}

}  // namespace
