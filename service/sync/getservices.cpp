#include "getservices.h"

#include "wisplog.h"

getservices* getservices::Instance() {
  static getservices manager;
  return &manager;
}

void getservices::shutdown() {
  wisplog::GetInstance()->Log(LL_INFO, "", "getservices::shutdown");
  stop_ = true;
}
