/*
 * Turns the error code of a byte copy into a thrown file-system error naming both paths.
 */
#include "CopyToNewFile.h"

#include "PathUtil.h"

#include <boost/filesystem/exception.hpp>

void CopyToNewFile(const boost::filesystem::path& from, const boost::filesystem::path& to) {
  const boost::system::error_code ec = PathUtil::CopyBytes(from, to, true);
  if (ec) throw boost::filesystem::filesystem_error("copy", from, to, ec);
}
