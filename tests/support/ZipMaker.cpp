#include "ZipMaker.h"

#include <minizip/zip.h>
#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace testsupport {

void writeZip(const boost::filesystem::path& file, const std::map<std::string, std::string>& entries) {
  boost::filesystem::create_directories(file.parent_path());
  zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) throw std::runtime_error("cannot create " + file.string());
  bool ok = true;
  for (const auto& e : entries) {
    zip_fileinfo zi = {};
    ok = ok &&
         zipOpenNewFileInZip(zf, e.first.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION) == ZIP_OK &&
         zipWriteInFileInZip(zf, e.second.data(), static_cast<unsigned>(e.second.size())) == ZIP_OK &&
         zipCloseFileInZip(zf) == ZIP_OK;
  }
  ok = zipClose(zf, nullptr) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace testsupport
