// What a failed load takes back on the medium: what it made and the files it wrote over, never
// what was there before and it left alone.
#include "LoadTakeBack.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "FileHelpers.h"
#include "TempDir.h"

namespace fs = boost::filesystem;
using testsupport::writeFile;

namespace {

// Every entry below the medium, as relative paths.
std::set<std::string> onMedium(const fs::path& medium) {
  // Folders are listed as well as files, so a folder left behind empty shows up too. The walk does
  // not go into folders behind a symbolic link, and a link counts as an entry under its own name.
  std::set<std::string> names;
  for (fs::recursive_directory_iterator it(medium), end; it != end; ++it)
    names.insert(it->path().lexically_relative(medium).string());
  return names;
}

// One scenario, run in the order before, load, take back. The medium is then listed and compared
// with after.
struct TakeBackCase {
  const char* name;
  // An empty string puts the stage at the medium's root. A stage that before() does not create is
  // one the load has to make itself.
  const char* stage;  // below the medium
  // What the medium holds before the load, and what the load does (returning what it names).
  std::function<void(const fs::path& medium)> before;
  // Gets the stage and not the medium's root. What it returns may be less than what it wrote,
  // since the take-back has to cope with files that nobody named.
  std::function<std::vector<metaData::FileData>(const fs::path& stage)> load;
  // The full listing of relative paths, folders included. Both a leftover and a wrongly removed
  // entry fail the comparison.
  std::set<std::string> after;
};
// GoogleTest finds this by its signature and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const TakeBackCase& c, std::ostream* os) { *os << c.name; }

class LoadTakeBackTest : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(LoadTakeBackTest, LeavesWhatWasThereAndTheLoadDidNotWrite) {
  const TakeBackCase& c = GetParam();
  testsupport::TempDir dir;
  const fs::path medium = dir / "medium";
  fs::create_directories(medium);
  c.before(medium);
  // This has to stand between before() and load(). takeBack() is given only the named files, so it
  // can tell the unnamed "part.bin" of the load from the unnamed "notes.txt" of the user only by
  // what was there at this point.
  const LoadTakeBack takeBack({medium / c.stage});
  const std::vector<metaData::FileData> written = c.load(medium / c.stage);
  takeBack.takeBack(written);
  EXPECT_EQ(c.after, onMedium(medium));
}

std::vector<metaData::FileData> named(std::initializer_list<fs::path> files) {
  std::vector<metaData::FileData> out;
  for (const fs::path& f : files) out.emplace_back(f.string());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTakeBackTest,
    ::testing::Values(TakeBackCase{"MadeFoldersAndFilesGoTheUsersStay",
                                   "avionics",
                                   [](const fs::path& m) {
                                     writeFile(m / "keep.txt", "k");
                                     // This also makes "avionics" and "avionics/Charts" before the
                                     // load, so both folders must stay although the load writes
                                     // into them.
                                     writeFile(m / "avionics" / "Charts" / "notes.txt", "n");
                                   },
                                   [](const fs::path& s) {
                                     writeFile(s / "Fonts" / "font1.jtf", "f");
                                     // Not named either, yet it has to go because it was not there
                                     // before.
                                     writeFile(s / "Charts" / "charts.ini", "c");
                                     // Not named: the file it failed on, or one a loader writes of its own.
                                     writeFile(s / "Charts" / "part.bin", "p");
                                     return named({s / "Fonts" / "font1.jtf"});
                                   },
                                   {"keep.txt", "avionics", "avionics/Charts", "avionics/Charts/notes.txt"}},
                      TakeBackCase{"AFileWrittenOverGoes",
                                   "",
                                   [](const fs::path& m) {
                                     writeFile(m / "Charts" / "charts.bin", "old pack");
                                     // In the same folder as the overwritten pack but not touched
                                     // by the load, so it must outlast the pack and keep "Charts"
                                     // in place.
                                     writeFile(m / "Charts" / "state.dbf", "old table, left alone");
                                   },
                                   [](const fs::path& s) {
                                     writeFile(s / "Charts" / "charts.bin", "new pack");
                                     // The old bytes are gone once the load has written, so the
                                     // new file is removed and nothing is put back under its name.
                                     return named({s / "Charts" / "charts.bin"});
                                   },
                                   {"Charts", "Charts/state.dbf"}},
                      TakeBackCase{"TheStageItMadeGoesWithTheLevelsAboveIt",
                                   "a/b",
                                   [](const fs::path& m) { writeFile(m / "keep.txt", "k"); },
                                   [](const fs::path& s) {
                                     // Neither "a" nor "a/b" exists yet, so this one write makes
                                     // "a", "a/b", "a/b/Charts" and the file. All four have to go,
                                     // although nothing is named.
                                     writeFile(s / "Charts" / "x.dbf", "x");
                                     return named({});
                                   },
                                   {"keep.txt"}},
                      TakeBackCase{"ALinkItMadeGoesWhatItLeadsToStays",
                                   "",
                                   [](const fs::path& m) { writeFile(m / "target.txt", "t"); },
                                   [](const fs::path& s) {
                                     fs::create_symlink(s / "target.txt", s / "link");
                                     // The named entry is the link, so the removal must act on the
                                     // link itself and not follow it to "target.txt".
                                     return named({s / "link"});
                                   },
                                   {"target.txt"}}),
    [](const ::testing::TestParamInfo<TakeBackCase>& info) { return std::string(info.param.name); });

}  // namespace
