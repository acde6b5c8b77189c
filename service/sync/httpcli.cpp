#include "httpcli.h"

#include "wisplog.h"

#include <curl/curl.h>

#include <memory>

std::string httpcli::url_decode(const std::string& text) {
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    wisplog::GetInstance()->Log(LL_ERROR, "", "curl lib init failed");
    return "";
  }
  int outLen = 0;
  char* out = curl_easy_unescape(handle.get(), text.data(), static_cast<int>(text.size()), &outLen);
  if (out == nullptr) return "";
  std::string result(out, static_cast<size_t>(outLen));
  curl_free(out);
  return result;
}
