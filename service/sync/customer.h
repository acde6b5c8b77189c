#pragma once

#include <string>

// The customer values of a services-list reply, named after the elements that fill them.
class customer {
 public:
  customer() { init(); }
  virtual ~customer() = default;

  // Every field back to the empty text.
  void init();

  std::string username;
  std::string datetime;
  std::string server_name;
  std::string customer_id;
  std::string customer_num;
  std::string email;
  std::string customer_name;
  std::string response_code;
  std::string gen_time;
};
