#include "getdevices.h"

// The stand-in manager holds no devices, so there is no medium to re-read and
// none that could need newer data.
void getdevices::updateDeviceMetaData(const std::string&) {}

std::string getdevices::sendUpdateDataNeeded(const std::string&) { return ""; }
