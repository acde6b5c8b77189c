#include "TempDir.h"

#include <stdexcept>

namespace fs = boost::filesystem;

namespace testsupport {

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / fs::unique_path("kel-test-%%%%-%%%%-%%%%");
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  boost::system::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace testsupport
