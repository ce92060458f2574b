#pragma once

// What every portable-device task of mardel shares: the client information
// with which the module presents itself to a device, opening a device by its
// id, and the enumeration of the attached MTP devices. Plain code over the
// portable-device back end; worker threads (blocking), never the script thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/portable_devices.h"

namespace mardel {

// One attached MTP device, as GetMtpDevices lists it.
struct MtpDevice {
  std::int32_t index = 0;  // among the MTP devices of one enumeration, from 0
  std::u16string deviceId;
  std::u16string deviceName;
  std::u16string deviceModel;
  std::u16string deviceProtocol;
  std::u16string deviceManufacturer;
  std::u16string deviceSerialNumber;
};

// "0x" and the HRESULT as unsigned 32-bit hexadecimal.
std::string HresultText(pexa::win::HRESULT hr);

// The client information, set in its fixed order; a value that cannot be set
// is reported on standard output and left out.
pexa::win::PortableDeviceValues BuildClientInformation();

// The device opened for reading, or none after a line on standard error.
std::unique_ptr<pexa::win::PortableDevice> OpenPortableDevice(std::u16string_view deviceId);

// The device manager, or none after a line on standard error.
std::unique_ptr<pexa::win::PortableDeviceManager> CreateDeviceManager();

// The attached devices whose protocol starts with "MTP", in the manager's
// order. A device that cannot be opened or whose content, properties or
// protocol cannot be read is left out; a name, model, manufacturer or serial
// number that cannot be read is empty. Throws std::runtime_error when the
// device list cannot be had.
std::vector<MtpDevice> EnumerateMtpDevices();

}  // namespace mardel
