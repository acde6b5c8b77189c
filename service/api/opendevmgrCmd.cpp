/*
 * Starts the system-information program on the shared handle while holding the lock; the header
 * text and the body stay untouched here.
 */
#include "opendevmgrCmd.h"

#include "SystemInfo.h"
#include "wisplog.h"

int opendevmgrCmd::HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&, std::string&,
                                 std::string&) {
  wisplog::GetInstance()->Log(LL_DBG2, "opendevmgrCmd", "webservice handler called: opendevmgr");
  std::lock_guard<std::mutex> lock(mutex_);
  platform::startSystemInfo(child_);
  return 0;
}
