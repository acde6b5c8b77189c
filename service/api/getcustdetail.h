#pragma once

#include <string>

struct SessionLogin;

// The customer record of a signed-in login. Made on the stack for one request.
class getcustdetail {
 public:
  virtual ~getcustdetail() = default;

  // The status: 200 with the record in `reply`; 205, after starting a services-list
  // sync, when the store knows no customer for the login; 204 when it has no customer
  // row of the login's number; 500 on a store error.
  int getcustdetailList(const SessionLogin& login, std::string& reply);
};
