#pragma once

#include <string>

// Reports to the maker's web service that the user accepted a licence
// agreement. The user name given to the constructor is the request's user and
// the tag of its log lines.
class license {
 public:
  // Sent as "software" and "data"; any other value is sent as "undefined".
  enum licenseType : int { software = 0, data = 1 };

  // A null or empty text gives the empty tag.
  explicit license(const char* tag);
  ~license();

  // One GET of clickwrap.php with the user's stored pass hash. True when the
  // service accepted it; false, without a request, when no pass hash is stored.
  bool AcceptLicense(licenseType type, const char* version);

 private:
  std::string tag_;
};
