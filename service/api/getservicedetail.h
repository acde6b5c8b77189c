#pragma once

#include <cstdint>
#include <map>
#include <string>

// Builds the detail record of one service version of one customer from the store.
// Made on the stack for one request.
class getservicedetail {
 public:
  getservicedetail();
  virtual ~getservicedetail() = default;

  // The status: 200 with the JSON text in `reply`, 422 for an empty id or version, 205
  // without a customer number, 204 when the customer has no such service version, 500
  // on a store error. The reply stays empty unless the status is 200.
  int getServiceDetail(const std::string& custnum, const std::string& uid, const std::string& version,
                       std::string& reply);
  // Appends the description of the customer's required media of the service to `desc`
  // and raises `cardType` to the largest card-type code among them.
  void getMediaInfo(const std::string& custnum, const std::string& uid, std::string& desc, int& cardType);
  // Two decimals and KB, MB, GB or TB.
  static std::string getFormattedMediaSize(int64_t bytes);

 private:
  std::map<int, std::string> mediaKinds_;
  std::map<int, std::string> fileFormats_;
};
