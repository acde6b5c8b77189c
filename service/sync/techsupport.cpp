#include "techsupport.h"

#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

void techsupport::startupClean() {
  wisplog::GetInstance()->Log(LL_INFO, "", "Technical support purge option option selected on startup...");
  wispconfig config;
  const std::string writeDir = config.getValue("kel.WriteDir", "");
  if (!writeDir.empty()) {
    boost::system::error_code ec;
    fs::remove_all(fs::path(writeDir) / "update", ec);
    fs::remove_all(fs::path(writeDir) / "download", ec);
  }
  wispdb db;
  db.execute("DELETE FROM configuration WHERE parameter='Remove_Downloaded_Files_Next_Reboot'");
}
