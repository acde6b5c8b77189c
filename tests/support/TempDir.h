#pragma once

#include <boost/filesystem.hpp>

#include <string>

namespace testsupport {

// A fresh folder for one test, removed with everything in it when the object
// goes out of scope. Tests that run in parallel never share one.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const boost::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  boost::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  boost::filesystem::path path_;
};

}  // namespace testsupport
