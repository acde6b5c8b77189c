#include "getdevices.h"

#include "wisplog.h"

// No device is known until discovery is built, so every non-empty id is unknown.
std::string getdevices::getOnlyMountPtLabel(const std::string& mediaId) {
  if (mediaId.empty()) return "";
  wisplog::GetInstance()->Log(LL_WARN, "", "(2) Unable to find device " + mediaId);
  return "";
}
