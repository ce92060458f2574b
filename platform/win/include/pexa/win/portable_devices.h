#pragma once

// Portable devices (phones and cameras that speak MTP), shaped like the
// system's portable-device interfaces: a device manager that lists device ids,
// a device opened with the caller's client information, its content (object
// enumeration, properties, resource transfer), property values, and read
// streams. Every call answers an HRESULT.
//
// There is no MTP stack on these machines: the devices are read from the
// fixture "portable_devices.json" in the stand-in state folder; no file means
// no devices. The fixture is read again by every manager creation and every
// open, so a test may change it between calls. Its form:
//
//   {
//     "failures": {"CreateManager": hr, "GetDevices": hr},
//     "devices": [{
//       "id": "...", "protocol": "MTP: 1.0", "friendlyName": "...", "model": "...",
//       "manufacturer": "...", "serialNumber": "...",
//       "optimalTransferSize": 262144,            // bytes per block, default 262144
//       "latencyMs": 20,                          // slept in every call on the device
//       "failures": {"Open": hr, "Content": hr, "Properties": hr, "Transfer": hr},
//       "objects": [<object>, ...]                // the children of "DEVICE"
//     }]
//   }
//   <object>: {
//     "id": "...", "name": "...", "originalFileName": "...",
//     "contentType": "image" | "video" | "folder" | "audio" | "{GUID}",
//     "size": 5368709120, "dateCreated": 45000.5, // an OLE automation date
//     "data": "file beside the fixture" | <byte count>,
//     "thumbnail": "file beside the fixture" | <byte count>,
//     "failures": {"EnumObjects": hr, "GetValues": hr, "GetStream": hr,
//                  "Read": {"after": <bytes>, "hr": hr}},
//     "children": [<object>, ...]
//   }
//
// An hr is a number or a text "0x80004005". Any property may be left out;
// reading it then fails. Generated content of N bytes holds GeneratedByte(i)
// at offset i. Every open is recorded, with its device id and client
// information, as one JSON line of "portable_devices.opened.jsonl" beside the
// fixture.
//
// Objects of one device are used by one thread at a time; separate managers and
// devices share nothing and may be used on different threads at once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pexa/win/last_error.h"

namespace pexa::win {

// --- HRESULTs -------------------------------------------------------------------

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): an object, property or resource that
// the device does not have.
inline constexpr HRESULT E_ELEMENT_NOT_FOUND = static_cast<HRESULT>(0x80070490);

constexpr bool Succeeded(HRESULT hr) {
  return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
  return hr < 0;
}

// HRESULT_FROM_WIN32.
constexpr HRESULT HresultFromWin32(WinError code) {
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// The Win32 code of a 0x8007xxxx HRESULT, else nothing.
constexpr std::optional<WinError> Win32CodeOf(HRESULT hr) {
  const auto bits = static_cast<std::uint32_t>(hr);
  if ((bits & 0xFFFF0000u) != 0x80070000u) return std::nullopt;
  return bits & 0xFFFFu;
}

// --- GUIDs and property keys ----------------------------------------------------------

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr Guid kNullGuid{};

// "{EF2107D5-A52A-4243-A26B-62D4176D7603}" (braces optional, any case).
std::optional<Guid> ParseGuid(std::string_view text);
// Upper-case, with braces.
std::string GuidText(const Guid& guid);

struct PropertyKey {
  Guid fmtid;
  std::uint32_t pid = 0;
  friend constexpr bool operator==(const PropertyKey&, const PropertyKey&) = default;
};

// WPD_DEVICE_PROPERTIES_V1.
inline constexpr Guid kDevicePropertiesV1{
    0x26D4979A, 0xE643, 0x4626, {0x9E, 0x2B, 0x73, 0x6D, 0xC0, 0xC9, 0x2F, 0xDC}};
inline constexpr PropertyKey WPD_DEVICE_PROTOCOL{kDevicePropertiesV1, 6};
inline constexpr PropertyKey WPD_DEVICE_MANUFACTURER{kDevicePropertiesV1, 7};
inline constexpr PropertyKey WPD_DEVICE_MODEL{kDevicePropertiesV1, 8};
inline constexpr PropertyKey WPD_DEVICE_SERIAL_NUMBER{kDevicePropertiesV1, 9};
inline constexpr PropertyKey WPD_DEVICE_FRIENDLY_NAME{kDevicePropertiesV1, 12};

// WPD_CLIENT_INFORMATION_PROPERTIES_V1.
inline constexpr Guid kClientInformationPropertiesV1{
    0x204D9F0C, 0x2292, 0x4080, {0x9F, 0x42, 0x40, 0x66, 0x4E, 0x70, 0xF8, 0x59}};
inline constexpr PropertyKey WPD_CLIENT_NAME{kClientInformationPropertiesV1, 2};
inline constexpr PropertyKey WPD_CLIENT_MAJOR_VERSION{kClientInformationPropertiesV1, 3};
inline constexpr PropertyKey WPD_CLIENT_MINOR_VERSION{kClientInformationPropertiesV1, 4};
inline constexpr PropertyKey WPD_CLIENT_REVISION{kClientInformationPropertiesV1, 5};
inline constexpr PropertyKey WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE{kClientInformationPropertiesV1,
                                                                    8};
inline constexpr PropertyKey WPD_CLIENT_DESIRED_ACCESS{kClientInformationPropertiesV1, 9};

// WPD_OBJECT_PROPERTIES_V1.
inline constexpr Guid kObjectPropertiesV1{
    0xEF6B490D, 0x5CD8, 0x437A, {0xAF, 0xFC, 0xDA, 0x8B, 0x60, 0xEE, 0x4A, 0x3C}};
inline constexpr PropertyKey WPD_OBJECT_NAME{kObjectPropertiesV1, 4};
inline constexpr PropertyKey WPD_OBJECT_CONTENT_TYPE{kObjectPropertiesV1, 7};
inline constexpr PropertyKey WPD_OBJECT_SIZE{kObjectPropertiesV1, 11};
inline constexpr PropertyKey WPD_OBJECT_ORIGINAL_FILE_NAME{kObjectPropertiesV1, 12};
inline constexpr PropertyKey WPD_OBJECT_DATE_CREATED{kObjectPropertiesV1, 18};

// Resources of an object.
inline constexpr PropertyKey WPD_RESOURCE_DEFAULT{
    {0xE81E79BE, 0x34F0, 0x41BF, {0xB5, 0x3F, 0xF1, 0xA0, 0x6A, 0xE8, 0x78, 0x42}}, 0};
inline constexpr PropertyKey WPD_RESOURCE_THUMBNAIL{
    {0xC7C407BA, 0x98FA, 0x46B5, {0x99, 0x60, 0x23, 0xFE, 0xC1, 0x24, 0xCF, 0xDE}}, 0};

// Content types (values of WPD_OBJECT_CONTENT_TYPE).
inline constexpr Guid WPD_CONTENT_TYPE_IMAGE{
    0xEF2107D5, 0xA52A, 0x4243, {0xA2, 0x6B, 0x62, 0xD4, 0x17, 0x6D, 0x76, 0x03}};
inline constexpr Guid WPD_CONTENT_TYPE_VIDEO{
    0x9261B03C, 0x3D78, 0x4519, {0x85, 0xE3, 0x02, 0xC5, 0xE1, 0xF5, 0x0B, 0xB9}};
inline constexpr Guid WPD_CONTENT_TYPE_FOLDER{
    0x27E2E392, 0xA111, 0x48E0, {0xAB, 0x0C, 0xE1, 0x77, 0x05, 0xA0, 0x5F, 0x85}};
inline constexpr Guid WPD_CONTENT_TYPE_AUDIO{
    0x4AD2C85E, 0x5E2D, 0x45E5, {0x88, 0x64, 0x4F, 0x22, 0x9E, 0x3C, 0x6C, 0xF0}};

// The object id of the device itself, parent of its top-level objects.
inline constexpr std::u16string_view WPD_DEVICE_OBJECT_ID = u"DEVICE";

// Values for the client information.
inline constexpr std::uint32_t kSecurityImpersonation = 2;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
// Stream access mode of GetStream.
inline constexpr std::uint32_t STGM_READ = 0;

// --- property values ------------------------------------------------------------------

// An OLE automation date: days since 1899-12-30 00:00, the fraction being the
// time of day.
struct VariantDate {
  double value = 0;
  friend constexpr bool operator==(const VariantDate&, const VariantDate&) = default;
};

// A property value: empty, a string, a 32- or 64-bit unsigned number, a date
// or a GUID.
using PropVariant =
    std::variant<std::monostate, std::u16string, std::uint32_t, std::uint64_t, VariantDate, Guid>;

// A set of property values keyed by property key, in the order they were set
// (setting a key again replaces its value in place). Getters answer
// E_ELEMENT_NOT_FOUND for a key without a value and DISP_E_TYPEMISMATCH for a
// value of another type. A value type; any thread.
class PortableDeviceValues {
 public:
  HRESULT SetValue(const PropertyKey& key, PropVariant value);
  HRESULT SetStringValue(const PropertyKey& key, std::u16string_view value);
  HRESULT SetUnsignedIntegerValue(const PropertyKey& key, std::uint32_t value);
  HRESULT SetUnsignedLargeIntegerValue(const PropertyKey& key, std::uint64_t value);
  HRESULT SetGuidValue(const PropertyKey& key, const Guid& value);

  HRESULT GetValue(const PropertyKey& key, PropVariant& value) const;
  HRESULT GetStringValue(const PropertyKey& key, std::u16string& value) const;
  HRESULT GetUnsignedIntegerValue(const PropertyKey& key, std::uint32_t& value) const;
  HRESULT GetUnsignedLargeIntegerValue(const PropertyKey& key, std::uint64_t& value) const;
  HRESULT GetGuidValue(const PropertyKey& key, Guid& value) const;

  const std::vector<std::pair<PropertyKey, PropVariant>>& Entries() const { return m_entries; }

 private:
  const PropVariant* Find(const PropertyKey& key) const;

  std::vector<std::pair<PropertyKey, PropVariant>> m_entries;
};

// VariantTimeToSystemTime followed by SystemTimeToFileTime: the file time
// (100 ns ticks since 1601-01-01 UTC) of an OLE date taken as UTC. The time of
// day is rounded to the nearest whole second, as the OLE conversion rounds.
// Nothing for a date outside the years 100 to 9999 or before 1601.
std::optional<std::int64_t> VariantTimeToFileTime(double date);

// --- the device interfaces ------------------------------------------------------------

// A read stream over one resource of an object.
class PortableDeviceStream {
 public:
  virtual ~PortableDeviceStream() = default;
  // Reads up to `size` bytes; `read` 0 at the end of the data.
  virtual HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t& read) = 0;
};

class PortableDeviceResources {
 public:
  virtual ~PortableDeviceResources() = default;
  // Opens `resource` of `objectId` for reading (mode STGM_READ); also answers
  // the device's optimal transfer size in bytes.
  virtual HRESULT GetStream(std::u16string_view objectId, const PropertyKey& resource,
                            std::uint32_t mode, std::uint32_t& optimalTransferSize,
                            std::unique_ptr<PortableDeviceStream>& stream) = 0;
};

class PortableDeviceProperties {
 public:
  virtual ~PortableDeviceProperties() = default;
  // The values of `objectId` for the keys it has among `keys`.
  virtual HRESULT GetValues(std::u16string_view objectId, std::span<const PropertyKey> keys,
                            PortableDeviceValues& values) = 0;
};

class EnumPortableDeviceObjectIDs {
 public:
  virtual ~EnumPortableDeviceObjectIDs() = default;
  // The next at most `count` ids, replacing `ids`: S_OK when `count` ids came,
  // S_FALSE when fewer did (none at the end).
  virtual HRESULT Next(std::uint32_t count, std::vector<std::u16string>& ids) = 0;
};

class PortableDeviceContent {
 public:
  virtual ~PortableDeviceContent() = default;
  // The children of `parentId` (flags 0, no filter).
  virtual HRESULT EnumObjects(std::uint32_t flags, std::u16string_view parentId,
                              std::unique_ptr<EnumPortableDeviceObjectIDs>& ids) = 0;
  virtual HRESULT Properties(std::unique_ptr<PortableDeviceProperties>& properties) = 0;
  virtual HRESULT Transfer(std::unique_ptr<PortableDeviceResources>& resources) = 0;
};

class PortableDevice {
 public:
  virtual ~PortableDevice() = default;
  virtual HRESULT Open(std::u16string_view deviceId,
                       const PortableDeviceValues& clientInformation) = 0;
  virtual HRESULT Content(std::unique_ptr<PortableDeviceContent>& content) = 0;
};

class PortableDeviceManager {
 public:
  virtual ~PortableDeviceManager() = default;
  // The ids of the attached devices; `ids` null asks only for their number.
  virtual HRESULT GetDevices(std::vector<std::u16string>* ids, std::uint32_t& count) = 0;
};

HRESULT CreatePortableDeviceManager(std::unique_ptr<PortableDeviceManager>& manager);
// A device object, not yet open.
HRESULT CreatePortableDevice(std::unique_ptr<PortableDevice>& device);

// --- for tests --------------------------------------------------------------------------

inline constexpr const char* kPortableDevicesFixture = "portable_devices.json";
inline constexpr const char* kPortableDevicesOpenLog = "portable_devices.opened.jsonl";

// The byte at `offset` of generated content.
constexpr std::uint8_t GeneratedByte(std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset % 251);
}

}  // namespace pexa::win
