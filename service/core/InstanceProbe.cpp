/*
 * Asks each candidate port on the loopback address for "/getVersion" and looks for the product
 * title in the reply. One curl handle serves the whole loop, with curlCB collecting each answer
 * into a string that is fresh for every port. The curl version details are logged once before the
 * first request.
 */
#include "InstanceProbe.h"

#include "kelversion.h"
#include "wisplog.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {
// The probe only connects to 127.0.0.1, so a peer that accepts and never
// answers must not hold start-up for long.
const long kConnectTimeoutSecs = 1;
// Applies per port and includes the connect time, so two silent ports can hold the caller for
// about six seconds.
const long kWholeExchangeSecs = 3;

void logCurlVersion() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  if (v == nullptr) return;
  wisplog* log = wisplog::GetInstance();
  std::string protocols;
  // libcurl ends this array with a null pointer.
  for (const char* const* p = v->protocols; p != nullptr && *p != nullptr; ++p) {
    if (!protocols.empty()) protocols += ",";
    protocols += *p;
  }
  log->LogFmt(LL_INFO, "", "curl version:      %s", v->version != nullptr ? v->version : "");
  log->LogFmt(LL_INFO, "", "curl host:         %s", v->host != nullptr ? v->host : "");
  log->LogFmt(LL_INFO, "", "curl protocols:    '%s'", protocols.c_str());
  log->LogFmt(LL_INFO, "", "curl features:     0x%X", static_cast<unsigned>(v->features));
  log->LogFmt(LL_INFO, "", "ssl version:       %s", v->ssl_version != nullptr ? v->ssl_version : "");
  log->LogFmt(LL_INFO, "", "libz version:      %s", v->libz_version != nullptr ? v->libz_version : "");
}
}  // namespace

// The data has no terminating zero, hence the bounded strnlen. The full size is returned even when
// a zero byte cut the text short, because libcurl takes any other count as a write error and
// aborts the transfer.
size_t curlCB(char* data, size_t size, size_t count, std::string* out) {
  const size_t total = size * count;
  out->append(data, strnlen(data, total));
  return total;
}

bool IsProcessRunning(const std::vector<int>& ports) {
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return false;
  logCurlVersion();
  CURL* h = handle.get();
  bool found = false;
  for (int port : ports) {
    if (port < 1025 || port > 65535) continue;
    std::string reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/getVersion";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kWholeExchangeSecs);
    // Keeps proxy settings from the environment from diverting the loopback request.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curlCB);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    // The result code isn't needed: a refused connection leaves the reply empty, and that can't
    // contain the title.
    curl_easy_perform(h);
    if (reply.find(KEL_PRODUCT_TITLE) != std::string::npos) found = true;
  }
  return found;
}
