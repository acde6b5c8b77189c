// Library set-up, the device list, connecting and disconnecting.
#include <algorithm>
#include <memory>
#include <vector>

#include "DeviceTable.h"

using namespace tal2;

// The pointers come from the transport and have to be given back to it, so a list is released with
// TAL2Prv_FreeDeviceList and not with a plain delete.
struct TAL2Prv_DeviceList {
  std::vector<UsbDevice*> devices;
};

namespace {

// Lets the early returns in TAL2_RefreshDeviceList and TAL2_Connect release the list without a
// call of their own.
struct DeviceListFree {
  void operator()(TAL2Prv_DeviceList* list) const { TAL2Prv_FreeDeviceList(list); }
};
using DeviceListPtr = std::unique_ptr<TAL2Prv_DeviceList, DeviceListFree>;

bool IsAdaptor(const UsbIds& ids) { return ids.vendor == kAdaptorVendor && ids.product == kAdaptorProduct; }

void ClearConnection(DeviceRecord& r) {
  r.handle = nullptr;
  r.interfaceClaimed = 0;
}

}  // namespace

extern "C" {

TAL2_STATUS TAL2_Initialize(int32_t* usbErr) {
  int rc = Transport().Init();
  if (rc != 0) return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2_Initialize - libusb_init failed", rc, usbErr);
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_Terminate(int32_t* /*usbErr*/) {
  Transport().Exit();
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2Prv_GetDeviceList(TAL2Prv_DeviceList** list, uint32_t* count, int32_t* usbErr) {
  // Owned locally until the enumeration has succeeded, so a failure frees it and leaves `list` and
  // `count` untouched. After success the caller owns the list.
  auto fresh = std::make_unique<TAL2Prv_DeviceList>();
  int rc = Transport().GetDeviceList(fresh->devices);
  if (rc < 0)
    return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2Prv_GetDeviceList - libusb_get_device_list failed", rc,
                   usbErr);
  *count = static_cast<uint32_t>(fresh->devices.size());
  *list = fresh.release();
  return TAL2_SUCCESS;
}

void TAL2Prv_FreeDeviceList(TAL2Prv_DeviceList* list) {
  std::unique_ptr<TAL2Prv_DeviceList> owned(list);
  // A null list is accepted and nothing is done. Otherwise the devices go back to the transport
  // before the list object itself is destroyed.
  if (owned) Transport().FreeDeviceList(owned->devices);
}

TAL2_STATUS TAL2Prv_Connect(TAL2Prv_DeviceList* list, uint32_t index, void** handle, int32_t* usbErr) {
  UsbHandle* opened = nullptr;
  int rc = Transport().Open(list->devices.at(index), opened);
  if (rc != 0) return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2Prv_Connect - libusb_open failed", rc, usbErr);
  rc = Transport().ClaimInterface(opened, 0);
  if (rc != 0) {
    // An opened handle whose interface cannot be claimed is closed again, so `handle` is written
    // only when both steps succeeded.
    Transport().Close(opened);
    return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2Prv_Connect - libusb_claim_interface failed", rc, usbErr);
  }
  *handle = opened;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2Prv_Disconnect(void* handle, uint64_t claimed, int32_t* usbErr) {
  auto* h = static_cast<UsbHandle*>(handle);
  TAL2_STATUS status = TAL2_SUCCESS;
  // The interface is released while the handle is still open, and only if it had been claimed.
  if (claimed) {
    int rc = Transport().ReleaseInterface(h, 0);
    if (rc != 0) {
      if (usbErr) *usbErr = rc;
      status = TAL2_ERROR_LIBUSB;
    }
  }
  // Closed even when the release failed: a handle left open would leak for good.
  Transport().Close(h);
  return status;
}

// Builds a complete new table, carries over the records of adaptors still present, closes those
// that are gone and only then replaces the shared table. An error during enumeration returns
// before the old table is touched, so existing connections survive it.
TAL2_STATUS TAL2_RefreshDeviceList(int32_t* usbErr) {
  TableLock lock;
  TAL2Prv_DeviceList* raw = nullptr;
  uint32_t listed = 0;
  TAL2_STATUS status = TAL2Prv_GetDeviceList(&raw, &listed, usbErr);
  if (status != TAL2_SUCCESS) return status;
  DeviceListPtr list(raw);

  uint32_t matching = 0;
  for (UsbDevice* device : list->devices) {
    UsbIds ids;
    int rc = Transport().GetIds(device, ids);
    if (rc != 0)
      return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2_GetDeviceList - libusb_get_device_descriptor failed", rc,
                     usbErr);
    if (IsAdaptor(ids)) ++matching;
  }

  DeviceTable fresh{};
  // Adaptors beyond kMaxDevices are left out, in the order in which the transport lists them.
  fresh.count = matching < kMaxDevices ? matching : kMaxDevices;
  uint32_t filled = 0;
  for (UsbDevice* device : list->devices) {
    UsbIds ids;
    int rc = Transport().GetIds(device, ids);
    if (rc != 0)
      return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2_Initialize - libusb_get_device_descriptor failed", rc,
                     usbErr);
    if (!IsAdaptor(ids) || filled >= fresh.count) continue;
    fresh.records[filled].bus = Transport().GetBusNumber(device);
    fresh.records[filled].address = Transport().GetDeviceAddress(device);
    ++filled;
  }
  // The identifiers are read a second time in the filling loop, so the count is set to the records
  // really filled.
  fresh.count = filled;

  DeviceTable& old = Devices();
  for (uint32_t o = 0; o < old.count; ++o) {
    for (uint32_t n = 0; n < fresh.count; ++n) {
      if (fresh.records[n].bus == old.records[o].bus && fresh.records[n].address == old.records[o].address) {
        // The same bus and address are taken as the same adaptor. Its whole record moves over,
        // keeping the open handle, and the old one is blanked so that the closing loop below does
        // not disconnect a handle still in use.
        fresh.records[n] = old.records[o];
        old.records[o] = DeviceRecord{};
        break;
      }
    }
  }
  for (uint32_t o = 0; o < old.count; ++o) {
    DeviceRecord& gone = old.records[o];
    if (gone.bus != 0 && gone.address != 0 && gone.handle) {
      int32_t ignored = 0;
      // What remains in the old table was not listed any more. Errors are dropped here, since a
      // vanished adaptor should not make the refresh fail.
      TAL2Prv_Disconnect(gone.handle, gone.interfaceClaimed, &ignored);
    }
  }
  old = fresh;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_Connect(uint8_t bus, uint8_t address, int32_t* usbErr) {
  // `r` points into the shared table, so the lock is taken before the lookup and held until the
  // function returns.
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status != TAL2_SUCCESS) return status;
  // The caller disconnects before it connects again; keep the open handle rather than leak it.
  if (r->handle) return TAL2_SUCCESS;

  TAL2Prv_DeviceList* raw = nullptr;
  uint32_t listed = 0;
  // TAL2_RefreshDeviceList frees its list before returning, so the device to open is looked up
  // again by bus and address in a new one.
  status = TAL2Prv_GetDeviceList(&raw, &listed, usbErr);
  if (status != TAL2_SUCCESS) return status;
  DeviceListPtr list(raw);

  uint32_t index = 0;
  bool found = false;
  for (uint32_t i = 0; i < listed && !found; ++i) {
    UsbDevice* device = list->devices[i];
    UsbIds ids;
    int rc = Transport().GetIds(device, ids);
    if (rc != 0) return FailUsb(kNoAdaptor, kNoAdaptor, "TAL2_Connect - libusb failed", rc, usbErr);
    if (IsAdaptor(ids) && Transport().GetBusNumber(device) == bus &&
        Transport().GetDeviceAddress(device) == address) {
      // The index is valid only for this list, which is why the same list is passed to
      // TAL2Prv_Connect below.
      index = i;
      found = true;
    }
  }
  if (!found)
    return Fail(bus, address, "TAL2_Connect - Device was not in passed list",
                TAL2_ERROR_DEVICE_NOT_IN_NEW_LIST, Current(usbErr));

  void* handle = nullptr;
  status = TAL2Prv_Connect(list.get(), index, &handle, usbErr);
  if (status != TAL2_SUCCESS) return status;
  r->handle = static_cast<UsbHandle*>(handle);
  r->interfaceClaimed = 1;

  // This is the first command on the new handle. If it fails, the connection is undone and the
  // record cleared, and a separate variable keeps the LED's error code in usbErr from being
  // overwritten.
  status = TAL2Prv_SetDataLED(handle, bus, address, 1, usbErr);
  if (status != TAL2_SUCCESS) {
    int32_t ignored = 0;
    TAL2Prv_Disconnect(handle, 1, &ignored);
    ClearConnection(*r);
  }
  return status;
}

TAL2_STATUS TAL2_Disconnect(uint8_t bus, uint8_t address, int32_t* usbErr) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status != TAL2_SUCCESS) return status;
  if (!r->handle)
    return Fail(bus, address, "TAL2_Disconnect - Device not connected", TAL2_ERROR_DEVICE_NOT_CONNECTED,
                Current(usbErr));

  // Every closing step is tried even after one failed, so that an adaptor that stopped
  // answering still has its handle closed and its record cleared; the first failure is returned.
  TAL2_STATUS first = TAL2_SUCCESS;
  int32_t firstUsbErr = 0;
  // The LED and Vpp commands need an open handle, so closing comes last.
  for (int step = 0; step < 3; ++step) {
    int32_t stepErr = 0;
    TAL2_STATUS s = step == 0   ? TAL2Prv_SetDataLED(r->handle, bus, address, 0, &stepErr)
                    : step == 1 ? TAL2Prv_SetVpp(r->handle, bus, address, 1, &stepErr)
                                : TAL2Prv_Disconnect(r->handle, r->interfaceClaimed, &stepErr);
    if (first == TAL2_SUCCESS && s != TAL2_SUCCESS) {
      first = s;
      firstUsbErr = stepErr;
    }
  }

  // The bus and address stay in the record, so the adaptor can be connected again without
  // refreshing the list.
  ClearConnection(*r);
  r->cardPresent = 0;
  r->card = 0;
  std::fill(r->service, r->service + 64, '\0');
  r->operation = 0;
  r->cancelRequested = false;

  // usbErr is written only if the first failure came from libusb. A later libusb failure after a
  // different first one is not passed on.
  if (first == TAL2_ERROR_LIBUSB && usbErr) *usbErr = firstUsbErr;
  return first;
}

TAL2_STATUS TAL2_GetFirmwareVersion(uint8_t bus, uint8_t address, char* version, int32_t* usbErr) {
  RecordView view;
  TAL2_STATUS status = ReadRecord(bus, address, view);
  if (status != TAL2_SUCCESS) return status;
  if (!view.handle)
    return Fail(bus, address, "TAL2_GetFirmwareVersion - Device not connected",
                TAL2_ERROR_DEVICE_NOT_CONNECTED, Current(usbErr));
  return TAL2Prv_GetFirmwareVersion(view.handle, bus, address, version, usbErr);
}

TAL2_STATUS TAL2_GetCD(uint8_t bus, uint8_t address, uint64_t* isCard, int32_t* usbErr) {
  RecordView view;
  TAL2_STATUS status = ReadRecord(bus, address, view);
  if (status != TAL2_SUCCESS) return status;
  if (!view.handle)
    return Fail(bus, address, "TAL2_GetCD - Device not connected", TAL2_ERROR_DEVICE_NOT_CONNECTED,
                Current(usbErr));
  // Besides answering the caller, this stores the card's presence in the device record.
  return TAL2Prv_GetCD(view.handle, bus, address, isCard, usbErr);
}

TAL2_STATUS TAL2_SetDataLED(uint8_t bus, uint8_t address, uint32_t on, int32_t* usbErr) {
  RecordView view;
  TAL2_STATUS status = ReadRecord(bus, address, view);
  if (status != TAL2_SUCCESS) return status;
  if (!view.handle)
    return Fail(bus, address, "TAL2_SetDataLED - Device not connected", TAL2_ERROR_DEVICE_NOT_CONNECTED,
                Current(usbErr));
  // The state set here lasts only until another call changes it: TAL2_Autodetect turns the LED off
  // while it works and on again afterwards.
  return TAL2Prv_SetDataLED(view.handle, bus, address, on, usbErr);
}

}  // extern "C"
