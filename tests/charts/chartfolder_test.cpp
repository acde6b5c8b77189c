/*
 * Looks files up by name in a folder whatever their case: Find reports whether there is a match,
 * while Resolve and ResolvePath fall back to the name as asked.
 */
#include "ChartFolder.h"
#include "ChartTestBase.h"

namespace {

class ChartFolderTest : public ChartTestBase {};

TEST_F(ChartFolderTest, FindsNamesWhateverTheirCase) {
  put("CHARTS.DBF", "a");
  put("notams.dbf", "b");
  // Needs a case-sensitive file system, where this does not replace notams.dbf.
  put("Notams.DBF", "c");
  ChartFolder::path found;
  ASSERT_TRUE(ChartFolder::Find(dir_.path(), "charts.dbf", found));
  EXPECT_EQ(dir_ / "CHARTS.DBF", found);
  EXPECT_EQ(dir_ / "notams.dbf", ChartFolder::Resolve(dir_.path(), "notams.dbf"));  // exact wins
  EXPECT_EQ(dir_ / "Notams.DBF", ChartFolder::Resolve(dir_.path(), "Notams.DBF"));
  EXPECT_FALSE(ChartFolder::Find(dir_.path(), "vfrchrts.dbf", found));
  EXPECT_EQ(dir_ / "vfrchrts.dbf", ChartFolder::Resolve(dir_.path(), "vfrchrts.dbf"));
  EXPECT_EQ(dir_ / "CHARTS.DBF", ChartFolder::ResolvePath(dir_ / "Charts.dbf"));
  EXPECT_EQ(dir_ / "none" / "x", ChartFolder::Resolve(dir_ / "none", "x"));
}

}  // namespace
