/*
 * Checks how the port file is written, replaced and removed under a temporary folder, and how the
 * default document root follows from the program's path. SaveHTTPPortFile returns true on failure,
 * so success is expected as false.
 */
#include "PortFile.h"
#include "DefaultDirs.h"
#include "FileHelpers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace fs = boost::filesystem;

TEST(PortFile, HoldsTheFirstAddressWithoutLineEnd) {
  testsupport::TempDir dir;
  const fs::path file = dir / "cache" / "port.txt";
  EXPECT_FALSE(SaveHTTPPortFile("127.0.0.1:8082", dir.str()));
  EXPECT_EQ("127.0.0.1:8082", testsupport::readFile(file));
  // Of a comma-separated list the first address is kept, and it replaces the earlier content.
  EXPECT_FALSE(SaveHTTPPortFile("127.0.0.1:9000,127.0.0.1:9001", dir.str()));
  EXPECT_EQ("127.0.0.1:9000", testsupport::readFile(file));
  RemoveHTTPPortFile(dir.str());
  EXPECT_FALSE(fs::exists(file));
  // Removing a file that is already gone must not throw.
  RemoveHTTPPortFile(dir.str());
}

TEST(PortFile, UnwritableFolderIsReported) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "cache", "a file where the folder belongs");
  EXPECT_TRUE(SaveHTTPPortFile("127.0.0.1:8082", dir.str()));
}

TEST(DefaultDirs, DocumentRootSitsBesideTheProgramsFolder) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "App" / "Contents" / "MacOS");
  fs::create_directories(dir / "App" / "Contents" / "Resources");
  const std::string exe = (dir / "App" / "Contents" / "MacOS" / "kel").string();
  EXPECT_EQ((fs::canonical(dir / "App" / "Contents" / "Resources") / "htdocs").string(),
            GetDefHTDocsDir(exe.c_str(), nullptr));
  // Resources must exist to be resolved, whereas htdocs inside it was not created above and is
  // still named.
  fs::remove(dir / "App" / "Contents" / "Resources");
  EXPECT_THROW(GetDefHTDocsDir(exe.c_str(), nullptr), fs::filesystem_error);
}
