/*
 * Holds the fixed texts and version numbers of the portable-device code as compile-time constants.
 * Messages with values in the middle are cut into pieces, which the listing and transfer code
 * joins with object ids, paths, byte counts and HRESULT texts. The pieces carry their own quotes,
 * brackets and spaces, so changing one means checking its neighbours. Device-side texts such as
 * names and formats are UTF-16, console lines are narrow strings, and callers wrap the views in
 * std::string before joining them with +.
 */
#pragma once

// Texts of the portable-device exports that are seen outside the addon: the
// module's client information, console lines, result keys and error messages.
// Lines that go on with a value end where the value starts.

#include <cstdint>
#include <string_view>

namespace mardel::text {

// How the module presents itself to a device.
inline constexpr std::u16string_view kClientName = u"VORNA DRIVE WPD Application";
inline constexpr std::uint32_t kClientMajorVersion = 1;
inline constexpr std::uint32_t kClientMinorVersion = 0;
inline constexpr std::uint32_t kClientRevision = 2;

// Device access and the device list.
inline constexpr const char* kDeviceListFailed = "Failed to get the device list from the system";
inline constexpr std::string_view kCreateDeviceFailed = "Failed to create CLSID_PortableDeviceFTM";
// A const char* because ListMtpFiles passes it straight to std::runtime_error, whose constructors
// do not take a string_view.
inline constexpr const char* kOpenDeviceFailed = "Failed to open device";
// Ends in a line break of its own, unlike kCreateDeviceFailed.
inline constexpr std::string_view kCreateManagerFailed =
    "Failed to create CLSID_PortableDeviceManager\n";
inline constexpr std::string_view kSetClientNameFailed = "! Failed to set WPD_CLIENT_NAME, hr = ";
inline constexpr std::string_view kSetMajorVersionFailed =
    "! Failed to set WPD_CLIENT_MAJOR_VERSION, hr = ";
inline constexpr std::string_view kSetMinorVersionFailed =
    "! Failed to set WPD_CLIENT_MINOR_VERSION, hr = ";
inline constexpr std::string_view kSetRevisionFailed = "! Failed to set WPD_CLIENT_REVISION, hr = ";
inline constexpr std::string_view kSetQualityOfServiceFailed =
    "! Failed to set WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, hr = ";
inline constexpr std::string_view kSetDesiredAccessFailed =
    "! Failed to set WPD_CLIENT_DESIRED_ACCESS, hr = ";
inline constexpr std::u16string_view kMtpProtocolPrefix = u"MTP";

// Keys of a device object, in the order they are set.
inline constexpr const char* kDeviceKeys[] = {
    "index",          "deviceId",           "deviceName",         "deviceModel",
    "deviceProtocol", "deviceManufacturer", "deviceSerialNumber",
};

// The file listing.
inline constexpr const char* kTimeoutMs = "timeoutMs";
// ReportEnumFailure puts the HRESULT text after this and then kErrorMessage, whose leading line
// break moves the system's message to a second line of the same output.
inline constexpr std::string_view kEnumObjectsFailed =
    "! Failed to get IEnumPortableDeviceObjectIDs from IPortableDeviceContent, hr = ";
inline constexpr std::string_view kErrorMessage = "\n Error Message: ";
// Names only the original file name, but ReadObjectEntry writes it after WPD_OBJECT_NAME has
// failed too.
inline constexpr std::string_view kNoObjectName = "\nWPD_OBJECT_ORIGINAL_FILE_NAME failed";
// Serves both as the name of an object without one and as the folder component when a name leaves
// nothing usable, so several objects can share it.
inline constexpr std::u16string_view kDefaultObjectName = u"DEFAULT";
// WalkObjects compares a record's format with this and kFormatVideo to choose the counter, so the
// two texts must differ.
inline constexpr std::u16string_view kFormatImage = u"IMAGE";
inline constexpr std::u16string_view kFormatVideo = u"VIDEO";
inline constexpr std::u16string_view kFormatFolder = u"FOLDER";
// Script code may compare this text, so the spelling is part of the interface.
inline constexpr std::u16string_view kFormatUnknown = u"UNKNOW";
// These keys and those in kFileKeys are what script code reads, so a changed text changes the
// shape of the result.
inline constexpr const char* kPhotoNum = "photoNum";
inline constexpr const char* kVideoNum = "videoNum";
inline constexpr const char* kTotalSize = "totalSize";
inline constexpr const char* kFileList = "fileList";
// Keys of a file object, in the order they are set.
inline constexpr const char* kFileKeys[] = {
    "objectId", "name",    "relativeDir", "format",      "isFile",
    "size",     "ctimeMs", "mtimeMs",     "birthtimeMs",
};

// The transfer.
inline constexpr std::string_view kContentFailed =
    "! Failed to get IPortableDeviceContent from IPortableDevice, hr = ";
inline constexpr std::string_view kResourcesFailed =
    "! Failed to get IPortableDeviceResources from IPortableDeviceContent, hr = ";
inline constexpr std::string_view kObjectStreamFailed =
    "! Failed to get IStream (representing object data on the device) from "
    "IPortableDeviceResources, hr = ";
inline constexpr std::string_view kPropertiesFailed =
    "! Failed to get IPortableDeviceProperties from IPortableDeviceContent, hr = ";
// The opening quote here is closed by kReadFileNameFailedHr; for object "o12" the line begins "!
// Failed to read WPD_OBJECT_ORIGINAL_FILE_NAME on object 'o12', hr = ".
inline constexpr std::string_view kReadFileNameFailed =
    "! Failed to read WPD_OBJECT_ORIGINAL_FILE_NAME on object '";
inline constexpr std::string_view kReadFileNameFailedHr = "', hr = ";
inline constexpr std::string_view kDefaultFileName = "* Creating a filename '";
inline constexpr std::string_view kDefaultFileNameEnd = "' as a default.";
// Followed by the path, kCreateFileFailedObject, the object id and kCreateFileFailedHr. A failed
// rename onto the final name is reported with the same pieces.
inline constexpr std::string_view kCreateFileFailed = "! Failed to create a temporary file named (";
inline constexpr std::string_view kCreateFileFailedObject = ") to transfer object (";
inline constexpr std::string_view kCreateFileFailedHr = "), hr = ";
inline constexpr std::string_view kTransferFailed =
    "! Failed to transfer object from device, hr = ";
inline constexpr std::string_view kTransferred = "* Transferred object '";
inline constexpr std::string_view kTransferredTo = "' to '";
inline constexpr std::string_view kTransferredEnd = "'.";
inline constexpr std::string_view kAllocateFailed = "! Failed to allocate ";
inline constexpr std::string_view kAllocateFailedEnd = " bytes for the temporary transfer buffer.";
// The number put between this and kReadFailedHr is the block size asked for, not a count of bytes
// received.
inline constexpr std::string_view kReadFailed = "! Failed to read ";
inline constexpr std::string_view kReadFailedHr = " bytes from the source stream, hr = ";
inline constexpr std::string_view kWriteFailed = "! Failed to write ";
inline constexpr std::string_view kWriteFailedHr =
    " bytes of object data to the destination stream, hr = ";
// StreamCopy joins this with the two pieces below into one line per block: "Read 500 bytes from
// the source stream...Wrote 500 bytes to the destination stream...".
inline constexpr std::string_view kCopyRead = "Read ";
inline constexpr std::string_view kCopyWrote = " bytes from the source stream...Wrote ";
inline constexpr std::string_view kCopyWroteEnd = " bytes to the destination stream...";
// Its five characters count towards the length limit that ObjectFileName checks.
inline constexpr std::u16string_view kDefaultNameSuffix = u".data";
// Goes in front of the whole name, so "a.jpg" is stored as "ta.jpg" and a thumbnail does not
// replace the full file of the same object.
inline constexpr std::u16string_view kThumbnailPrefix = u"t";
// The effective user id follows, which gives each user a folder name of their own.
inline constexpr std::string_view kPrivateFolderPrefix = "mardel-";

}  // namespace mardel::text
