/*
 * Asks the network object for the interfaces, sends the result as one line of JSON, and logs it.
 */
#include "getNetStatsCmd.h"

#include "network.h"
#include "wisplog.h"

#include <json/json.h>

int getNetStatsCmd::HandleRequest(const char*, const char*, QueryParams&, std::vector<HttpHdr>&,
                                  std::string& respHeader, std::string& respBody) {
  Json::Value value;
  network net;
  // The flag goes only into the log; the page sees just what the call put into value, and an
  // untouched value is written as null.
  const bool active = net.isConnected(value);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  respBody = Json::writeString(builder, value) + "\n";
  wisplog* log = wisplog::GetInstance();
  log->LogFmt(LL_INFO, "getNetStats", "network active: %s", active ? "yes" : "no");
  log->Log(LL_DBG2, "getNetStatsCmd", respBody.c_str());
  respHeader =
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
      "inline\r\n";
  return 200;
}
