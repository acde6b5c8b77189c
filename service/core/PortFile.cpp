/*
 * Publishes the service's address in a small text file under the write directory and removes it
 * again.
 */
#include "PortFile.h"

#include "wisplog.h"

#include <boost/filesystem.hpp>

#include <cstdio>

namespace fs = boost::filesystem;

bool SaveHTTPPortFile(const std::string& address, const std::string& writeDir) {
  const fs::path cache = fs::path(writeDir) / "cache";
  boost::system::error_code ec;
  // Creates only the last level, so writeDir must exist. The error code is not examined because a
  // missing directory makes fopen fail below.
  fs::create_directory(cache, ec);
  const std::string path = (cache / "port.txt").string();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Could not open data file:'%s' for writing.", path.c_str());
    return true;
  }
  const std::string text = address.substr(0, address.find(','));
  if (fwrite(text.data(), 1, text.size(), f) != text.size()) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Could not write data file:'%s'", path.c_str());
  }
  fclose(f);
  return false;
}

void RemoveHTTPPortFile(const std::string& writeDir) {
  boost::system::error_code ec;
  fs::remove(fs::path(writeDir) / "cache" / "port.txt", ec);
}
