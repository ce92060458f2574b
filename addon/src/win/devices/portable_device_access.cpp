/*
 * Opens portable devices and turns the attached ones that speak MTP into plain records. Every open
 * builds a new set of client values and hands it to the device with the id. Enumeration opens each
 * listed device that way, goes from the device to its content and properties, and reads the needed
 * values in one request. Opening and creating answer failure with a null pointer, which callers
 * must check; enumeration throws when the list itself cannot be had. No state is kept between
 * calls.
 */
#include "devices/portable_device_access.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <variant>

#include "devices/mtp_text.h"
#include "util/console.h"

namespace mardel {

namespace win = pexa::win;

std::string HresultText(win::HRESULT hr) {
  char text[16];
  // The cast to 32 bits comes first so that a negative code is not sign-extended where unsigned
  // long has 64 bits: 0x80070005 prints as that, not as 0xffffffff80070005. The longest text, ten
  // characters and the terminator, fits the buffer.
  std::snprintf(text, sizeof text, "0x%lx",
                static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  return text;
}

win::PortableDeviceValues BuildClientInformation() {
  win::PortableDeviceValues values;
  struct Setting {
    win::PropertyKey key;
    // The type held here picks the setter in the loop below: text goes to SetStringValue, a number
    // to SetUnsignedIntegerValue.
    std::variant<std::u16string_view, std::uint32_t> value;
    std::string_view failure;
  };
  const Setting settings[] = {
      {win::WPD_CLIENT_NAME, text::kClientName, text::kSetClientNameFailed},
      {win::WPD_CLIENT_MAJOR_VERSION, text::kClientMajorVersion, text::kSetMajorVersionFailed},
      {win::WPD_CLIENT_MINOR_VERSION, text::kClientMinorVersion, text::kSetMinorVersionFailed},
      {win::WPD_CLIENT_REVISION, text::kClientRevision, text::kSetRevisionFailed},
      {win::WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, win::kSecurityImpersonation << 16,
       text::kSetQualityOfServiceFailed},
      {win::WPD_CLIENT_DESIRED_ACCESS, win::GENERIC_READ, text::kSetDesiredAccessFailed},
  };
  for (const Setting& s : settings) {
    const win::HRESULT hr =
        std::holds_alternative<std::u16string_view>(s.value)
            ? values.SetStringValue(s.key, std::get<std::u16string_view>(s.value))
            : values.SetUnsignedIntegerValue(s.key, std::get<std::uint32_t>(s.value));
    // A failed setting does not end the loop, so the later ones are still tried.
    if (win::Failed(hr)) WriteOut(std::string(s.failure) + HresultText(hr));
  }
  return values;
}

std::unique_ptr<win::PortableDevice> OpenPortableDevice(std::u16string_view deviceId) {
  // Exceptions derived from std::exception end here as a null result, so that callers have one
  // kind of failure to check.
  try {
    const win::PortableDeviceValues client = BuildClientInformation();
    std::unique_ptr<win::PortableDevice> device;
    if (win::Failed(win::CreatePortableDevice(device))) {
      WriteErr(text::kCreateDeviceFailed);
      return nullptr;
    }
    if (win::Failed(device->Open(deviceId, client))) {
      WriteErr(text::kOpenDeviceFailed);
      return nullptr;
    }
    return device;
  } catch (const std::exception& e) {
    WriteErr(e.what());
    return nullptr;
  }
}

std::unique_ptr<win::PortableDeviceManager> CreateDeviceManager() {
  std::unique_ptr<win::PortableDeviceManager> manager;
  if (win::Failed(win::CreatePortableDeviceManager(manager))) {
    WriteErr(text::kCreateManagerFailed);
    return nullptr;
  }
  return manager;
}

namespace {

// The device's record when it speaks MTP and can be read.
std::optional<MtpDevice> ReadMtpDevice(const std::u16string& id, std::int32_t index) {
  // The device stays open until this function returns; the record holds its own strings and does
  // not depend on it.
  auto device = OpenPortableDevice(id);
  if (!device) return std::nullopt;
  std::unique_ptr<win::PortableDeviceContent> content;
  if (win::Failed(device->Content(content))) return std::nullopt;
  std::unique_ptr<win::PortableDeviceProperties> properties;
  if (win::Failed(content->Properties(properties))) return std::nullopt;
  const win::PropertyKey keys[] = {win::WPD_DEVICE_MODEL, win::WPD_DEVICE_MANUFACTURER,
                                   win::WPD_DEVICE_FRIENDLY_NAME, win::WPD_DEVICE_PROTOCOL,
                                   win::WPD_DEVICE_SERIAL_NUMBER};
  win::PortableDeviceValues values;
  if (win::Failed(properties->GetValues(win::WPD_DEVICE_OBJECT_ID, keys, values))) {
    return std::nullopt;
  }
  MtpDevice record;
  // An unreadable protocol and one with another prefix are both turned away here, before the rest
  // of the record is filled.
  if (win::Failed(values.GetStringValue(win::WPD_DEVICE_PROTOCOL, record.deviceProtocol)) ||
      !record.deviceProtocol.starts_with(text::kMtpProtocolPrefix)) {
    return std::nullopt;
  }
  record.index = index;
  record.deviceId = id;
  // Unreadable values stay empty.
  values.GetStringValue(win::WPD_DEVICE_FRIENDLY_NAME, record.deviceName);
  values.GetStringValue(win::WPD_DEVICE_MODEL, record.deviceModel);
  values.GetStringValue(win::WPD_DEVICE_MANUFACTURER, record.deviceManufacturer);
  values.GetStringValue(win::WPD_DEVICE_SERIAL_NUMBER, record.deviceSerialNumber);
  return record;
}

}  // namespace

std::vector<MtpDevice> EnumerateMtpDevices() {
  auto manager = CreateDeviceManager();
  if (!manager) throw std::runtime_error(text::kDeviceListFailed);
  std::uint32_t count = 0;
  // With a null list the call only yields the count; the second call below fetches the ids.
  if (win::Failed(manager->GetDevices(nullptr, count))) {
    throw std::runtime_error(text::kDeviceListFailed);
  }
  std::vector<MtpDevice> devices;
  if (count == 0) return devices;
  std::vector<std::u16string> ids;
  if (win::Failed(manager->GetDevices(&ids, count))) {
    throw std::runtime_error(text::kDeviceListFailed);
  }
  for (const std::u16string& id : ids) {
    // The index is the number of records kept so far, not the place in the id list: if the second
    // of three devices is left out, the others get 0 and 1.
    if (auto device = ReadMtpDevice(id, static_cast<std::int32_t>(devices.size()))) {
      devices.push_back(std::move(*device));
    }
  }
  return devices;
}

}  // namespace mardel
