#pragma once

#include <map>
#include <string>
#include <vector>

// The maker's web service as this system calls it: the one index of its paths,
// their methods and their query keys in the order in which they are sent. The
// HTTP client appends cov_check after all of them.
namespace maker {

enum class Endpoint {
  VerifyLogin,
  GetServicesList,
  GetImage,
  ClickWrap,
  GetAlerts,
  DownloadAlertAttachment,
  AddSmartFolder,
  DeleteSmartFolder,
  DeleteAllSmartFolders,
  GetSmartFolders,
  AddLogFile,
  DownloadKELService,
  DownloadOEMPackage,
  SetKELStats,
  SetSubsetRegion,
  KelLicense
};

enum class Method { Get, Put };

struct EndpointInfo {
  Endpoint id;
  const char* path;  // appended to the base, which ends in '/'
  Method method;
  std::vector<const char*> keys;
};

// Every endpoint, in the order of the enumeration.
const std::vector<EndpointInfo>& endpoints();
const EndpointInfo& info(Endpoint e);

// The base address with a final '/' added when missing.
std::string withSlash(const std::string& base);

// Builds the request URL of one endpoint. Values of the keys a user or the
// service's data make free text (username, name, services, filename) are
// percent-encoded; the others go in as they are, except bytes that would end
// or split the query (blank, '&', '#', controls, non-ASCII...), which are
// percent-encoded so that no value can add a key.
class MakerUrl {
 public:
  // The base of wispconfig::GetWispServer.
  explicit MakerUrl(Endpoint e);
  MakerUrl(Endpoint e, const std::string& base);

  // Throws std::invalid_argument for a key that the endpoint does not send.
  MakerUrl& set(const std::string& key, const std::string& value);

  // Keys not set: the program's version for tova_version and client_version,
  // the client, processor and system types for client_type, cpu_type and
  // OSVer, "1" for delete_all, the empty text for the others.
  std::string str() const;

 private:
  std::string defaultValue(const std::string& key) const;

  const EndpointInfo& info_;
  std::string base_;
  std::map<std::string, std::string> values_;
};

}  // namespace maker
