// The writers' helpers on real folders and archives.
#include <gtest/gtest.h>

#include "FileHelpers.h"
#include "FixbaseWriter.h"
#include "TempDir.h"
#include "ZipMaker.h"

namespace fs = boost::filesystem;

namespace {

TEST(FixbaseErase, RemovesOnlyTheStagingFoldersChildrenTheArchiveNames) {
  testsupport::TempDir dir;
  const fs::path stage = dir / "stage";
  for (const char* d : {"db", "nav", "keep", "../outside"}) fs::create_directories(stage / d);
  testsupport::writeFile(stage / "top.txt", "t");
  testsupport::writeFile(dir / "outside" / "victim", "v");
  const fs::path zip = dir / "a.zip";
  testsupport::writeZip(zip, {{"db/x.bin", "1"},
                              {"db/y.bin", "2"},
                              {"nav\\z.bin", "3"},
                              {"top.txt", "4"},
                              {"../outside/victim", "5"},
                              {"./keep/f", "6"},
                              {"/abs/f", "7"}});
  FixbaseWriter::fixbaseErase(zip, stage);
  EXPECT_FALSE(fs::exists(stage / "db"));
  EXPECT_FALSE(fs::exists(stage / "nav"));
  EXPECT_TRUE(fs::exists(stage / "keep"));
  EXPECT_TRUE(fs::exists(stage / "top.txt"));
  EXPECT_TRUE(fs::exists(dir / "outside" / "victim"));
}

TEST(WriterBase, DirsEraseRemovesOnlyAnExistingFolder) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  WriterBase::DirsErase(dir / "missing");
  testsupport::writeFile(dir / "file", "f");
  WriterBase::DirsErase(dir / "file");
  EXPECT_TRUE(fs::exists(dir / "file"));
  WriterBase::DirsErase(dir / "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(WriterBase, ZipFilesAreToldByTheirFirstTwoBytes) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "empty", "");
  testsupport::writeFile(dir / "one", "P");
  testsupport::writeFile(dir / "pk", "PKxx");
  EXPECT_FALSE(WriterBase::isZipFile(dir / "empty"));
  EXPECT_FALSE(WriterBase::isZipFile(dir / "one"));
  EXPECT_FALSE(WriterBase::isZipFile(dir / "missing"));
  EXPECT_TRUE(WriterBase::isZipFile(dir / "pk"));
}

TEST(FixbaseWriter, DestinationFoldersStayInsideTheMedium) {
  for (const char* ok : {"nav", "a/b", "Nav Data"}) EXPECT_TRUE(FixbaseWriter::isSafeRelative(ok)) << ok;
  for (const char* bad : {"/etc", "../up", "a/../../b", "a\\..\\b", "./x"})
    EXPECT_FALSE(FixbaseWriter::isSafeRelative(bad)) << bad;
}

}  // namespace
