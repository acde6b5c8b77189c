/*
 * Chooses the concrete adaptor class for a device kind and, in a test build, can stand in for the
 * USB bus scan with a fixed list of one device read from the environment.
 */
#include "CardAdaptors.h"

#include "DeviceMk1.h"
#include "DeviceMk2.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>

boost::shared_ptr<Device> makeCardAdaptor(int kind, uint8_t bus, uint8_t address) {
  if (kind == Device::DT_MK2) return boost::make_shared<DeviceMk2>(bus, address);
  if (kind == Device::DT_MK1) return boost::make_shared<DeviceMk1>(bus, address);
  return {};
}

namespace {

class OneAdaptorBus : public UsbEnumerator {
 public:
  explicit OneAdaptorBus(const UsbDeviceInfo& info) : info_(info) {}
  bool ready() const override { return true; }
  bool list(std::vector<UsbDeviceInfo>& devices) override {
    devices.assign(1, info_);
    return true;
  }

 private:
  UsbDeviceInfo info_;
};

}  // namespace

std::shared_ptr<UsbEnumerator> testUsbEnumerator() {
#ifdef KEL_TEST_HOOKS
  if (const char* env = std::getenv("KEL_TEST_CARD_ADAPTOR")) {
    unsigned bus = 0, address = 0;
    char rest = 0;
    // The trailing %c catches text after the address: "3:7" converts two fields and is taken,
    // "3:7x" converts three and is refused. "300:7" is refused too, since both numbers must fit a
    // uint8_t.
    if (std::sscanf(env, "%u:%u%c", &bus, &address, &rest) == 2 && bus <= 255 && address <= 255) {
      UsbDeviceInfo info;
      info.vendorId = 0x0E39;
      info.productId = 0x1250;
      info.bus = static_cast<uint8_t>(bus);
      info.address = static_cast<uint8_t>(address);
      return std::make_shared<OneAdaptorBus>(info);
    }
  }
#endif
  return nullptr;
}
