/*
 * Checks that a configured folder exists and copies nothing. An empty setting and an absent folder
 * both end in result 3 with the same text for the user; only the log tells them apart.
 */
#include "AvidyneE2Loader.h"

#include <boost/filesystem/operations.hpp>

#include "wisplog.h"

AvidyneE2Loader::AvidyneE2Loader(SvcInfo& svc, const path& oemDir) : ChartLoader(svc), oemDir_(oemDir) {}

// An empty list means the folder is there. With no folder configured, a fixed text stands in for
// the path, so the caller still gets an item to show.
std::vector<std::string> AvidyneE2Loader::GetMissingSources() {
  boost::system::error_code ec;
  if (!oemDir_.empty() && boost::filesystem::is_directory(oemDir_, ec)) return {};
  return {oemDir_.empty() ? std::string("oem package") : oemDir_.string()};
}

int AvidyneE2Loader::Load(FileList&) {
  publish(1);
  // Without its package the unit gets nothing, so the transfer must not pass
  // as written; the text tells the user why.
  const char* const missing = "mis-configured service, contact Quorvane.  Missing oem package.";
  if (oemDir_.empty()) {
    wisplog::GetInstance()->Log(LL_ERROR, "AvidyneE2Loader::Load", missing);
    SetErrorMsg(missing);
    return 3;
  }
  boost::system::error_code ec;
  if (!boost::filesystem::is_directory(oemDir_, ec)) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "AvidyneE2Loader::Load", "Missing oem package folder [%s]",
                                   oemDir_.string().c_str());
    SetErrorMsg(missing);
    return 3;
  }
  publish(95);
  return 0;
}
