/*
 * Walks the object tree of a portable device and collects its images and videos with counts, total
 * size and creation times. ListMtpFiles opens the device, fixes a deadline and starts WalkObjects
 * at the device's root; WalkObjects fills a record through ReadObjectEntry and calls itself for
 * the object's children. The list and the deadline are handed down the whole recursion, so totals
 * and time budget cover the entire walk. A branch that cannot be enumerated is left out and the
 * walk goes on.
 */
#include "devices/mtp_file_listing.h"

#include <memory>
#include <stdexcept>

#include "devices/mtp_text.h"
#include "devices/portable_device_access.h"
#include "util/console.h"
#include "util/monotonic_clock.h"
#include "util/utils.h"

namespace mardel {

namespace win = pexa::win;

namespace {

constexpr std::uint32_t kBatchSize = 20;
// File times count ticks of 100 nanoseconds, so one second has 10,000,000 of them.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 134,774 days of 86,400 seconds lie between the two epochs, which is 11,644,473,600 seconds, held
// here in milliseconds.
constexpr std::int64_t kMsFrom1601To1970 = 11'644'473'600'000;

struct ContentTypeEntry {
  win::Guid type;
  std::u16string_view format;
  std::int32_t isFile;
};
// A type without a row here is reported as unknown and not listed. Only rows with isFile 1 get a
// size and times and enter the list.
constexpr ContentTypeEntry kContentTypes[] = {
    {win::WPD_CONTENT_TYPE_IMAGE, text::kFormatImage, 1},
    {win::WPD_CONTENT_TYPE_VIDEO, text::kFormatVideo, 1},
    {win::WPD_CONTENT_TYPE_FOLDER, text::kFormatFolder, 0},
};

// The system's message is added only when the HRESULT maps to a Win32 code; otherwise the label
// ends the output with nothing after it.
void ReportEnumFailure(win::HRESULT hr) {
  const auto code = win::Win32CodeOf(hr);
  const std::u16string message = code ? win::SystemMessageW(*code) : std::u16string();
  WriteOut(std::string(text::kEnumObjectsFailed) + HresultText(hr) +
           std::string(text::kErrorMessage) + ToUtf8(message));
}

}  // namespace

// Both separators count, whichever comes last: "DCIM/Camera\a.jpg" gives "a.jpg", and "Camera/"
// gives an empty string, which callers have to check for.
std::u16string SingleComponent(std::u16string_view name) {
  const auto cut = name.find_last_of(u"/\\");
  if (cut != std::u16string_view::npos) name.remove_prefix(cut + 1);
  std::u16string component;
  for (char16_t c : name) {
    if (c != u'\0') component.push_back(c);
  }
  return component;
}

bool IsUnusableComponent(std::u16string_view component) {
  return component.empty() || component == u"." || component == u"..";
}

// Adds a slash only where one is missing: "/" with "DCIM" gives "/DCIM", and that with "Camera"
// gives "/DCIM/Camera".
std::u16string JoinRelativeDir(std::u16string_view relDir, std::u16string_view name) {
  std::u16string component = SingleComponent(name);
  if (IsUnusableComponent(component)) component = text::kDefaultObjectName;
  std::u16string joined(relDir);
  if (joined.empty() || joined.back() != u'/') joined.push_back(u'/');
  return joined + component;
}

std::uint64_t CreationDateToUnixMs(const win::PropVariant& date) {
  const auto* value = std::get_if<win::VariantDate>(&date);
  if (value == nullptr) return 0;
  const auto fileTime = win::VariantTimeToFileTime(value->value);
  if (!fileTime) return 0;
  // The integer division drops the fraction of a second before scaling: a time 1.5 seconds after
  // the start of 1970 is 11,644,473,601 whole seconds since 1601, so the result is 1000.
  const std::int64_t ms = (*fileTime / kTicksPerSecond) * 1000 - kMsFrom1601To1970;
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void ReadObjectEntry(std::u16string_view objectId, win::PortableDeviceContent& content,
                     MtpFileRecord& record) {
  static constexpr win::PropertyKey kKeys[] = {
      win::WPD_OBJECT_NAME, win::WPD_OBJECT_SIZE, win::WPD_OBJECT_ORIGINAL_FILE_NAME,
      win::WPD_OBJECT_DATE_CREATED, win::WPD_OBJECT_CONTENT_TYPE};
  win::PortableDeviceValues values;
  std::unique_ptr<win::PortableDeviceProperties> properties;
  // If the properties object cannot be had, the second test is skipped and `values` stays empty,
  // so the reads below end in their defaults.
  if (win::Succeeded(content.Properties(properties)) &&
      win::Failed(properties->GetValues(objectId, kKeys, values))) {
    values = win::PortableDeviceValues();  // nothing of the object is known
  }

  if (win::Failed(values.GetStringValue(win::WPD_OBJECT_NAME, record.name)) &&
      win::Failed(values.GetStringValue(win::WPD_OBJECT_ORIGINAL_FILE_NAME, record.name))) {
    WriteOut(text::kNoObjectName);
    record.name = text::kDefaultObjectName;
  }

  // The null GUID remains when the type cannot be read; it matches no row, so the object stays
  // unknown.
  win::Guid type = win::kNullGuid;
  values.GetGuidValue(win::WPD_OBJECT_CONTENT_TYPE, type);
  record.format = text::kFormatUnknown;
  record.isFile = 0;
  for (const ContentTypeEntry& entry : kContentTypes) {
    if (entry.type == type) {
      record.format = entry.format;
      record.isFile = entry.isFile;
    }
  }
  if (record.isFile != 1) return;

  record.size = 0;
  values.GetUnsignedLargeIntegerValue(win::WPD_OBJECT_SIZE, record.size);
  win::PropVariant date;
  values.GetValue(win::WPD_OBJECT_DATE_CREATED, date);
  record.ctimeMs = record.mtimeMs = record.birthtimeMs = CreationDateToUnixMs(date);
}

void WalkObjects(std::u16string_view parentId, win::PortableDeviceContent& content,
                 std::u16string_view relDir, MtpFileList& list, std::int64_t deadline) {
  std::unique_ptr<win::EnumPortableDeviceObjectIDs> enumerator;
  const win::HRESULT enumerated = content.EnumObjects(0, parentId, enumerator);
  if (win::Failed(enumerated)) {
    ReportEnumFailure(enumerated);
    return;
  }
  // Only S_OK is taken to mean that there is something to enumerate; another success code ends
  // this branch without a console line.
  if (enumerated != win::S_OK) return;

  win::HRESULT hr = win::S_OK;
  std::vector<std::u16string> batch;
  // The time check leaves only the inner loop, so later batches are still fetched and the first
  // object of each is read. With a spent budget, 45 objects in batches of 20, 20 and 5 still yield
  // three records.
  do {
    hr = enumerator->Next(kBatchSize, batch);
    if (win::Failed(hr)) break;
    for (const std::u16string& id : batch) {
      if (id.empty()) break;
      MtpFileRecord record;
      record.objectId = id;
      record.relativeDir = relDir;
      ReadObjectEntry(id, content, record);
      // Built before the record is moved into the list, because its name cannot be relied on
      // afterwards.
      std::u16string childDir = JoinRelativeDir(relDir, record.name);
      if (record.isFile != 0) {
        if (record.format == text::kFormatImage) {
          ++list.photoNum;
        } else if (record.format == text::kFormatVideo) {
          ++list.videoNum;
        }
        list.totalSize += record.size;
        list.files.push_back(std::move(record));
      }
      // Once the budget is spent the rest of the batch is left unread.
      if (MonotonicNanoseconds() > deadline) break;
      // Does not look at isFile, so children of files and of unknown objects are found as well.
      WalkObjects(id, content, childDir, list, deadline);
    }
  } while (hr == win::S_OK);
}

MtpFileList ListMtpFiles(std::u16string_view deviceId, std::int32_t budgetMs) {
  auto device = OpenPortableDevice(deviceId);
  std::unique_ptr<win::PortableDeviceContent> content;
  if (!device || win::Failed(device->Content(content))) {
    throw std::runtime_error(text::kOpenDeviceFailed);
  }
  MtpFileList list;
  // Widened to 64 bits before multiplying: 3000 ms become 3,000,000,000 ns, more than a 32-bit
  // integer holds.
  const std::int64_t deadline =
      MonotonicNanoseconds() + static_cast<std::int64_t>(budgetMs) * 1'000'000;
  WalkObjects(win::WPD_DEVICE_OBJECT_ID, *content, u"/", list, deadline);
  return list;
}

}  // namespace mardel
