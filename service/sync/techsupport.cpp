/*
 * Carries out two support requests for a customer: wiping the downloaded data and sending the
 * service's log to the maker. The wipe is split over a restart: clearcache stores a configuration
 * flag and ends the process, while startupClean deletes the folders and then the flag. For the
 * upload, uploadlog makes a temporary copy of the log, passes it to put and removes it again. A
 * busy service and a failed transfer are also raised as events under the customer number.
 */
#include "techsupport.h"

#include "MakerEndpoints.h"
#include "PathUtil.h"
#include "SyncNeighbours.h"
#include "TerminateSelf.h"
#include "httpcli.h"
#include "stats.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace fs = boost::filesystem;

namespace {
wisplog* logger() { return wisplog::GetInstance(); }

void raise(const std::string& custnum, stats::EVENT ev, const std::string& message) {
  stats::Instance()->DoSetEvent(custnum, ev, "", "", "", message, {}, false);
}
}  // namespace

bool techsupport::isBusy(const std::string& custnumOrUser) {
  return SyncNeighbours::current().userIsWorking(custnumOrUser);
}

int techsupport::clearcache(const std::string& user, const std::string& custnum) {
  // Checked first, so a refused request changes neither the configuration nor the event history.
  if (isBusy(custnum)) {
    logger()->LogFmt(LL_ERROR, "", "Clearing of downloaded files failed username:'%s' custnum:'%s'",
                     user.c_str(), custnum.c_str());
    raise(custnum, stats::EV_SYS_GENERIC_ERROR, "A service is already busy, clearing cache skipped.");
    return 423;
  }
  logger()->Log(LL_INFO, "", "Clearing downloaded files set for next restart");
  // Stored before the history is deleted and the process ends, because the folders are removed
  // only after the restart.
  wispconfig().setValue("Remove_Downloaded_Files_Next_Reboot", "1",
                        "cleans out downloaded files on next restart when not 0", true);
  wispdb db;
  db.execute("DELETE FROM log WHERE customer_number=?", custnum);
  logger()->Log(LL_INFO, "", "Application restarting for clear cache.");
  raise(custnum, stats::EV_APP_SHUTDOWN, "");
  // Gives the page time to receive the event before the service goes away.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Through the web server the signal goes out once the 202 has been written.
  terminateSelf();
  throw std::runtime_error("clear cache is shutting down kel");
}

void techsupport::startupClean() {
  logger()->Log(LL_INFO, "", "Technical support purge option option selected on startup...");
  const std::string writeDir = wispconfig().getValue("kel.WriteDir", "");
  // With an empty write folder the paths below would become plain "update" and "download",
  // relative to the current directory.
  if (!writeDir.empty()) {
    boost::system::error_code ec;
    // Errors are collected and ignored, so a folder that cannot be removed does not stop the
    // start.
    fs::remove_all(fs::path(writeDir) / "update", ec);
    fs::remove_all(fs::path(writeDir) / "download", ec);
  }
  wispdb db;
  // Deleted even when a folder could not be removed, so one request does not come back at every
  // start.
  db.execute("DELETE FROM configuration WHERE parameter='Remove_Downloaded_Files_Next_Reboot'");
}

int techsupport::uploadlog(const std::string& user, const std::string& passhash, const std::string& custnum) {
  const std::string logPath = logger()->GetLogFilename();
  if (logPath.empty()) return -1;
  // A log named kel.log is copied to kel.tmp in the same folder.
  const std::string copy = fs::path(logPath).replace_extension(".tmp").string();
  if (!logger()->CopyLogFile(copy)) {
    logger()->LogFmt(LL_ERROR, "", "Failed to copy log file to: [%s]", copy.c_str());
    // A failed copy may have left part of the file behind.
    PathUtil::Remove(copy);
    return -1;
  }
  logger()->LogFmt(LL_INFO, "", "Uploading log file for username:'%s' custnum:'%s'", user.c_str(),
                   custnum.c_str());
  const int rc = put(copy, "text/plain", user, passhash, custnum);
  PathUtil::Remove(copy);
  return rc;
}

int techsupport::put(const std::string& path, const std::string& contentType, const std::string& user,
                     const std::string& passhash, const std::string& custnum) {
  if (path.empty() || user.empty() || passhash.empty() || custnum.empty()) {
    logger()->Log(LL_ERROR, "", "Failed put call due to missing parameter(s)");
    return 412;
  }
  const std::string url =
      maker::MakerUrl(maker::Endpoint::AddLogFile).set("username", user).set("pwhash", passhash).str();
  httpcli cli;
  // The HTTP status goes into the log and the event text; the caller gets 500 whatever the cause.
  if (cli.put(url, path, contentType) != httpcli::RC_OK) {
    const std::string text = "http put call failed for username:'" + user + "' custnum:'" + custnum +
                             "' http err:" + std::to_string(cli.GetHttpStatusCode());
    logger()->Log(LL_ERROR, "", text);
    raise(custnum, stats::EV_SYS_GENERIC_ERROR, text);
    return 500;
  }
  logger()->LogFmt(LL_INFO, "", "http put call success for username:'%s' custnum:'%s'", user.c_str(),
                   custnum.c_str());
  return 200;
}
