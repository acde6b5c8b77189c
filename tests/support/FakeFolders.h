#pragma once

// The data folders of a test's write directory, laid out as the line-up lays
// them out, bound as the core's neighbours while the object lives. For tests
// of libraries below the line-up; they link kel_core.

#include "CoreNeighbours.h"

#include <boost/filesystem/operations.hpp>

#include <string>

namespace testsupport {

class FakeFolders : public CoreNeighbours {
 public:
  explicit FakeFolders(const boost::filesystem::path& writeDir) : dir_(writeDir) {
    CoreNeighbours::bind(this);
  }
  ~FakeFolders() override { CoreNeighbours::bind(nullptr); }
  FakeFolders(const FakeFolders&) = delete;
  FakeFolders& operator=(const FakeFolders&) = delete;

  std::string writeDirectory() override { return dir_.string(); }
  std::string downloadDirectory() override { return made("download"); }
  std::string updateDirectory() override { return made("update"); }
  std::string tempDirectory() override { return made("temp"); }
  std::string rwHttpRoot() override { return (dir_ / "htdocsrw").string(); }

 private:
  // One level, made when missing, as the line-up's getters do.
  std::string made(const char* name) {
    const boost::filesystem::path p = dir_ / name;
    boost::system::error_code ec;
    if (!boost::filesystem::exists(p, ec)) boost::filesystem::create_directory(p, ec);
    return p.string();
  }
  boost::filesystem::path dir_;
};

}  // namespace testsupport
