/*
 * Resets a record before reuse; the constructor runs the same code.
 */
#include "customer.h"

void customer::init() {
  username.clear();
  datetime.clear();
  server_name.clear();
  customer_id.clear();
  customer_num.clear();
  email.clear();
  customer_name.clear();
  response_code.clear();
  gen_time.clear();
}
