// Pictures go to the document root beside the running program, so this test
// runs kel from its own copy of the staged application folder.
#include "../core/KelProcess.h"
#include "ConfigDb.h"
#include "CovCheck.h"
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "ServicesXml.h"
#include "TempDir.h"
#include "wispdb.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = boost::filesystem;
using namespace servicesxml;

namespace {

// Mirrors the tree by taking each entry's path relative to `from` and joining it to `to`. The
// iterator gives a folder before what it holds, so the parent of a file exists when the file is
// copied. Permissions are set explicitly afterwards, because the copied kel must still be
// executable.
void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    if (fs::is_directory(it->status())) {
      fs::create_directories(target);
    } else {
      fs::copy_file(it->path(), target, fs::copy_option::overwrite_if_exists);
      fs::permissions(target, fs::status(it->path()).permissions());
    }
  }
}

TEST(KelPictures, FirstRefreshFetchesMissingPicturesBesideTheProgram) {
  testsupport::TempDir tmp;
  const fs::path app = tmp / "KelApp.app" / "Contents";
  copyTree(KEL_STAGE_DIR, app);
  const fs::path write = tmp / "home" / ".wisp";
  fs::create_directories(write);

  testsupport::FakeMaker fake(tmp / "fake", testsupport::FakeMaker::Options{
                                                testsupport::FakeMaker::Cert::Good, CovCheck::builtInKey()});
  const std::string png = "\x89PNG picture bytes";
  testsupport::writeFile(tmp / "pic.png", png);
  fake.serveFile("/getimage", tmp / "pic.png");
  // The coverage picture is not in the copied document root, so the first refresh has a reason to
  // ask for it.
  fake.serveBody("/getserviceslist.php", reply("1001", {serviceElement({{"unique_service_id", "N1"},
                                                                        {"coverage_image", "cov.png"},
                                                                        {"coverage_image_crc", "1"}})}));
  {
    // The block ends the life of `db` before kel is started on the same write folder.
    ConfigDb db(write);
    ConfigDb::set("internet.ServerOverride", fake.baseUrl());
    ASSERT_EQ(0,
              wispdb().execute("insert into logins (username, passhash, customer_number, save_login) values "
                               "('pilot', 'h', '1001', 1)"));
  }

  // The child takes over the environment as it stands at the spawn, so these must be set before
  // it.
  setenv("KEL_TEST_CA_FILE", fake.caFile().c_str(), 1);
  setenv("KEL_TEST_FIRST_REFRESH_MS", "200", 1);
  setenv("HOME", (tmp / "home").c_str(), 1);
  const pid_t pid = kelproc::Kel::spawn(
      {(app / "MacOS" / "kel").string(), "-p", std::to_string(kelproc::freePort()), "-w", write.string()},
      (tmp / "kel.out").string());
  ASSERT_GT(pid, 0);

  const fs::path picture = app / "Resources" / "htdocs" / "cov.png";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(picture) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stop and reap kel before checking the picture: a failed ASSERT returns at once and would leave
  // the process running.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(picture)) << testsupport::readFile(tmp / "kel.out");
  EXPECT_EQ(png, testsupport::readFile(picture));
  // The staged folder must stay untouched, which shows that the document root follows the running
  // program and not the folder it was copied from.
  EXPECT_FALSE(fs::exists(fs::path(KEL_STAGE_DIR) / "Resources" / "htdocs" / "cov.png"));
}

}  // namespace
