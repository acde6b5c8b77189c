#include "getdevices.h"

#include "wisplog.h"

getdevices* getdevices::Instance() {
  static getdevices manager;
  return &manager;
}

void getdevices::shutdown() {
  wisplog::GetInstance()->Log(LL_DBG1, "getdevices::shutdown()",
                              "Destroying the devices since a shutdown got called");
}
