/*
 * Hands the requested medium to the shared device object for ejection, logs its label, and sends a
 * fixed JSON header.
 */
#include "ejectCmd.h"

#include "QueryValue.h"
#include "getdevices.h"
#include "wisplog.h"

int ejectCmd::HandleRequest(const char*, const char*, QueryParams& params, std::vector<HttpHdr>&,
                            std::string& respHeader, std::string&) {
  const std::string mediaId = queryValue(params, "media_id");
  getdevices* devices = getdevices::Instance();
  // Without an id or a device object nothing is ejected or logged, yet the page gets the same
  // reply.
  if (!mediaId.empty() && devices != nullptr) {
    devices->eject(mediaId);
    wisplog::GetInstance()->LogFmt(LL_INFO, "", "ejected media: '%s'",
                                   devices->getOnlyMountPtLabel(mediaId).c_str());
  }
  respHeader =
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
      "inline\r\n";
  return 0;
}
