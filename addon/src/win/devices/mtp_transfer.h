#pragma once

// Copies one object of a portable device, or its thumbnail, into a file of the
// user's private temporary folder, `<temp>/mardel-<uid>` (mode 0700, checked
// before each use). The data goes into a new file under a unique name, which is
// renamed onto the destination only once the copy is complete: a failed copy
// leaves nothing behind, a finished one replaces an earlier copy (or a link
// planted at its name, without touching the link's target).
//
// Plain code over the portable-device back end; worker threads (blocking),
// any number at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/portable_devices.h"

namespace mardel {

enum class MtpTransferMode : std::int32_t {
  kData = 0,       // the object's data, under its file name
  kThumbnail = 1,  // its thumbnail, under "t" and its file name
};

// The object a transfer copies.
struct MtpObjectRef {
  std::u16string objectId;
  std::u16string deviceId;
};

// The path of the finished copy (UTF-8), or "" when nothing was copied.
std::string TransferObjectToTempFile(const MtpObjectRef& object, MtpTransferMode mode);

// The private temporary folder's path (the process-wide cache, filled on first
// use); nothing when the temporary folder cannot be found.
std::optional<std::filesystem::path> PrivateTempFolder();

// A sink for StreamCopy.
class CopyDestination {
 public:
  virtual pexa::win::HRESULT Write(const char* data, std::uint32_t size,
                                   std::uint32_t& written) = 0;

 protected:
  ~CopyDestination() = default;
};

// Copies `source` to `destination` in blocks of `blockSize` bytes, writing a
// progress line per block read; `copied` gets the bytes written.
pexa::win::HRESULT StreamCopy(CopyDestination& destination, pexa::win::PortableDeviceStream& source,
                              std::uint32_t blockSize, std::uint64_t& copied);

}  // namespace mardel
