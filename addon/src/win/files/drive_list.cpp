/*
 * Lists the logical disks and hands them to script as an array of plain objects behind a promise.
 * GetDriveList makes the promise and starts a detached task; the task queries the disks, moves to
 * the script thread and builds the objects there. Failures end in one place, which logs the
 * message and rejects the promise. QueryLogicalDisks holds no Node-API code, so C++ callers can
 * use it directly.
 */
#include "files/drive_list.h"

#include <stdexcept>

#include "constants.h"
#include "module/mardel_module.h"
#include "pexa/win/logical_disks.h"
#include "util/console.h"

namespace mardel {

namespace {

// A 64-bit count goes to script as a double, which is exact up to 2^53 bytes.
Napi::Object ToObject(Napi::Env env, const DriveRecord& r) {
  Napi::Object drive = Napi::Object::New(env);
  drive.Set("mounted", Napi::String::New(env, r.mounted));
  drive.Set("available", Napi::Number::New(env, static_cast<double>(r.available)));
  drive.Set("blocks", Napi::Number::New(env, static_cast<double>(r.blocks)));
  drive.Set("used", Napi::Number::New(env, static_cast<double>(r.used)));
  drive.Set("capacity", Napi::String::New(env, r.capacity));
  drive.Set("filesystem", Napi::String::New(env, r.filesystem));
  drive.Set("drivetype", Napi::Number::New(env, r.drivetype));
  return drive;
}

kit::task<void> DriveListTask(Napi::Promise::Deferred deferred) {
  std::string failure;
  try {
    std::vector<DriveRecord> records = QueryLogicalDisks();
    // Everything below that touches the environment depends on this hop to the script thread; the
    // blocking query above stays before it.
    co_await Scheduler().schedule();
    Napi::Env env = deferred.Env();
    Napi::Array drives = Napi::Array::New(env, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) drives.Set(i, ToObject(env, records[i]));
    deferred.Resolve(drives);
    co_return;
  } catch (const Napi::Error& e) {
    // Napi::Error derives from std::exception, so its handler has to come first. Clearing the
    // pending exception leaves the rejection as the sole report of the failure.
    failure = e.Message();
    Napi::Env env = e.Env();
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  WriteErr(failure);
  RejectDeferredOnMainThread(deferred, std::string(text::kDriveListFailed) + failure);
}

Napi::Value GetDriveList(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  SpawnDetached(DriveListTask(deferred));
  return deferred.Promise();
}

}  // namespace

std::vector<DriveRecord> QueryLogicalDisks() {
  ComScope com;
  auto disks = pexa::win::QueryLogicalDiskInstances();
  if (!disks) throw std::runtime_error(disks.error().message);
  std::vector<DriveRecord> records;
  records.reserve(disks->size());
  for (const pexa::win::LogicalDisk& disk : *disks) {
    DriveRecord r;
    r.mounted = disk.caption;
    WriteOut(std::string(text::kCaptionLine) + disk.caption);
    if (disk.freeSpace)
      WriteOut(std::string(text::kFreeSpaceLine) + std::to_string(*disk.freeSpace));
    if (disk.size) WriteOut(std::string(text::kSizeLine) + std::to_string(*disk.size));
    // A missing size or free space becomes 0 here, while its printed line is left out. With size
    // 1000 and free space 400, used is 600.
    r.blocks = disk.size.value_or(0);
    r.available = disk.freeSpace.value_or(0);
    r.used = r.blocks - r.available;
    if (disk.volumeSerialNumber) {
      WriteOut(std::string(text::kVolumeSerialLine) + *disk.volumeSerialNumber);
    } else {
      WriteOut(text::kVolumeSerialNotText);
    }
    r.filesystem =
        disk.description.empty() ? std::string(text::kUnknownDriveText) : disk.description;
    r.drivetype = disk.driveType;
    records.push_back(std::move(r));
  }
  return records;
}

void DefineGetDriveList(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &GetDriveList));
}

}  // namespace mardel
