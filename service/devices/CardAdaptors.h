#pragma once

#include "Device.h"
#include "UsbEnumerator.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

// The device object of a USB card adaptor of that kind (Device::DT_MK1 or
// DT_MK2) at bus and address, with its plug-in staged beside the program;
// null for another kind. The device manager's adaptor factory.
boost::shared_ptr<Device> makeCardAdaptor(int kind, uint8_t bus, uint8_t address);

// In a build with test hooks, KEL_TEST_CARD_ADAPTOR="BUS:ADDRESS" stands one
// current-generation adaptor on the bus in place of libusb's list (the
// emulated adaptor library reads the same setting); null otherwise.
std::shared_ptr<UsbEnumerator> testUsbEnumerator();
