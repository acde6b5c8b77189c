#include "MakerEndpoints.h"

#include "httpcli.h"
#include "wispconfig.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace maker {

namespace {

const std::vector<EndpointInfo> kEndpoints = {
    {Endpoint::VerifyLogin,
     "verifylogin.php",
     Method::Get,
     {"username", "pwhash", "tova_version", "client_type"}},
    {Endpoint::GetServicesList,
     "getserviceslist.php",
     Method::Get,
     {"username", "pwhash", "tova_version", "client_type", "cpu_type", "OSVer"}},
    {Endpoint::GetImage, "getimage", Method::Get, {"image_type", "filename"}},
    {Endpoint::ClickWrap,
     "clickwrap.php",
     Method::Get,
     {"username", "pwhash", "tova_version", "client_type", "lic_type"}},
    {Endpoint::GetAlerts, "getalerts", Method::Get, {"username", "pwhash", "tova_version", "client_type"}},
    {Endpoint::DownloadAlertAttachment, "DownloadAlertAttachment", Method::Get, {"alert_id"}},
    {Endpoint::AddSmartFolder,
     "smartfolders/addsmartfolder",
     Method::Get,
     {"username", "pwhash", "name", "services", "tova_version", "client_type"}},
    {Endpoint::DeleteSmartFolder,
     "smartfolders/deletesmartfolder",
     Method::Get,
     {"username", "pwhash", "name", "services", "tova_version", "client_type"}},
    {Endpoint::DeleteAllSmartFolders,
     "smartfolders/deletesmartfolder",
     Method::Get,
     {"username", "pwhash", "delete_all", "tova_version", "client_type"}},
    {Endpoint::GetSmartFolders,
     "smartfolders/getsmartfolders",
     Method::Get,
     {"username", "pwhash", "tova_version", "client_type"}},
    {Endpoint::AddLogFile,
     "upload/AddLogFile",
     Method::Put,
     {"username", "pwhash", "client_version", "client_type"}},
    {Endpoint::DownloadKELService,
     "DownloadKELService",
     Method::Get,
     {"username", "pwhash", "client_type", "tova_version", "unique_service_id", "service_code", "version",
      "cpu_type", "from_version"}},
    {Endpoint::DownloadOEMPackage,
     "DownloadOEMPackage.php",
     Method::Get,
     {"oem", "version", "tova_version", "client_type"}},
    {Endpoint::SetKELStats,
     "SetKELStats",
     Method::Get,
     {"username", "pwhash", "client_type", "tova_version", "unique_service_id", "service_code", "version",
      "OSVer", "proxy_active", "dl_time", "auto"}},
    {Endpoint::SetSubsetRegion,
     "setsubsetregion.php",
     Method::Get,
     {"username", "pwhash", "qs_serial_number", "x1", "y1", "x2", "y2", "runway", "on", "white_list",
      "tova_version", "client_type"}},
    {Endpoint::KelLicense, "kellicense", Method::Get, {"client_type", "lic_type", "tova_version"}},
};

bool isFreeText(const std::string& key) {
  return key == "username" || key == "name" || key == "services" || key == "filename";
}

// Keeps what may stand in a query value unchanged (a pass hash arrives already
// percent-encoded), and encodes what would end the value or the query.
std::string queryValue(const std::string& value) {
  static const char* const kept = "-._~%+=/:,;@!$'()*";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != '\0' && std::strchr(kept, c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

const std::vector<EndpointInfo>& endpoints() { return kEndpoints; }

const EndpointInfo& info(Endpoint e) { return kEndpoints.at(static_cast<size_t>(e)); }

std::string withSlash(const std::string& base) {
  return !base.empty() && base.back() == '/' ? base : base + '/';
}

MakerUrl::MakerUrl(Endpoint e) : MakerUrl(e, wispconfig().GetWispServer()) {}

MakerUrl::MakerUrl(Endpoint e, const std::string& base) : info_(info(e)), base_(withSlash(base)) {}

MakerUrl& MakerUrl::set(const std::string& key, const std::string& value) {
  for (const char* k : info_.keys) {
    if (key == k) {
      values_[key] = value;
      return *this;
    }
  }
  throw std::invalid_argument(std::string("query key '") + key + "' is not sent to " + info_.path);
}

std::string MakerUrl::defaultValue(const std::string& key) const {
  wispconfig cfg;
  if (key == "tova_version" || key == "client_version") return cfg.GetAppVersion();
  if (key == "client_type") return cfg.GetClientType();
  if (key == "cpu_type") return cfg.GetCPUType();
  if (key == "OSVer") return cfg.GetOSVersion();
  if (key == "delete_all") return "1";
  return "";
}

std::string MakerUrl::str() const {
  std::string url = base_ + info_.path + '?';
  bool first = true;
  for (const char* k : info_.keys) {
    const std::string key(k);
    auto it = values_.find(key);
    const std::string value = it != values_.end() ? it->second : defaultValue(key);
    if (!first) url += '&';
    first = false;
    url += key + '=' + (isFreeText(key) ? httpcli::url_encode(value) : queryValue(value));
  }
  return url;
}

}  // namespace maker
