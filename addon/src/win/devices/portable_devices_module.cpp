/*
 * Exposes the portable-device work to script as functions that return promises. An entry function
 * runs on the script thread, copies its arguments into native strings, and starts a detached
 * coroutine. The coroutine moves to the worker pool for the blocking device calls, then back to
 * the script thread, where it builds the result and settles the promise. Script values must
 * therefore not be touched between the two switches. The two transfer exports share one template
 * and also call a script callback.
 */
#include "devices/portable_devices_module.h"

#include <memory>
#include <string>
#include <vector>

#include "constants.h"
#include "devices/mtp_file_listing.h"
#include "devices/mtp_text.h"
#include "devices/mtp_transfer.h"
#include "devices/portable_device_access.h"
#include "module/mardel_module.h"
#include "scan/scan_text.h"
#include "util/console.h"
#include "util/utils.h"

namespace mardel {

namespace {

constexpr std::int32_t kDefaultBudgetMs = 30000;

Napi::String String(Napi::Env env, std::u16string_view text) {
  return Napi::String::New(env, ToUtf8(text));
}

// Script numbers are doubles, so values up to 2^53 arrive exactly and larger ones may be rounded.
Napi::Number Number(Napi::Env env, std::uint64_t value) {
  return Napi::Number::New(env, static_cast<double>(value));
}

// The message of a script error, with the pending exception cleared.
std::string TakeMessage(const Napi::Error& e) {
  std::string message = e.Message();
  Napi::Env env = e.Env();
  // While an exception is pending, most calls into the engine fail, so it has to be cleared before
  // the promise can be rejected.
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
  return message;
}

// A script array of one object per item, made by `toObject`.
template <typename T>
Napi::Array ToArray(Napi::Env env, const std::vector<T>& items,
                    Napi::Object (*toObject)(Napi::Env, const T&)) {
  Napi::Array array = Napi::Array::New(env, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    array.Set(static_cast<std::uint32_t>(i), toObject(env, items[i]));
  }
  return array;
}

// --- GetMtpDevices --------------------------------------------------------------------

Napi::Object MtpDeviceToObject(Napi::Env env, const MtpDevice& device) {
  Napi::Object object = Napi::Object::New(env);
  // The keys are taken from the table by position: the index first, then the fields in the order
  // of the list below. Reordering or adding a field here needs the same change in the table, or
  // values land under the wrong keys.
  const char* const* key = text::kDeviceKeys;
  object.Set(*key++, Napi::Number::New(env, device.index));
  for (const std::u16string* field :
       {&device.deviceId, &device.deviceName, &device.deviceModel, &device.deviceProtocol,
        &device.deviceManufacturer, &device.deviceSerialNumber}) {
    object.Set(*key++, String(env, *field));
  }
  return object;
}

// The deferred is taken by value, so the coroutine keeps its own copy after the caller has
// returned.
kit::task<void> DeviceListTask(Napi::Promise::Deferred deferred) {
  std::string failure;
  try {
    co_await TheRuntime().Pool().Schedule();
    std::vector<MtpDevice> devices = EnumerateMtpDevices();
    co_await Scheduler().schedule();
    deferred.Resolve(ToArray(deferred.Env(), devices, &MtpDeviceToObject));
    co_return;
  } catch (const Napi::Error& e) {
    // A script error can come up while the result is built, after the switch back; device errors
    // are caught below, still on the worker thread.
    failure = TakeMessage(e);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  WriteErr(text::kDeviceListFailed);
  WriteErr(failure);
  // Script gets the fixed text, while the cause goes to standard error only. A failure may be
  // caught on a worker thread, so the rejection is passed to the script thread.
  RejectDeferredOnMainThread(deferred, text::kDeviceListFailed);
}

Napi::Value GetMtpDevices(const Napi::CallbackInfo& info) {
  auto deferred = Napi::Promise::Deferred::New(info.Env());
  SpawnDetached(DeviceListTask(deferred));
  return deferred.Promise();
}

// --- GetMtpFilesById ------------------------------------------------------------------

Napi::Object MtpFileToObject(Napi::Env env, const MtpFileRecord& file) {
  Napi::Object object = Napi::Object::New(env);
  // As with the device keys, the table's order has to match the order of the values set here: four
  // texts, the file flag as a number, then the size and three times.
  const char* const* key = text::kFileKeys;
  for (const std::u16string* field :
       {&file.objectId, &file.name, &file.relativeDir, &file.format}) {
    object.Set(*key++, String(env, *field));
  }
  object.Set(*key++, Napi::Number::New(env, file.isFile));
  for (std::uint64_t value : {file.size, file.ctimeMs, file.mtimeMs, file.birthtimeMs}) {
    object.Set(*key++, Number(env, value));
  }
  return object;
}

kit::task<void> FileListTask(std::u16string deviceId, std::int32_t budgetMs,
                             Napi::Promise::Deferred deferred) {
  std::string failure;
  try {
    co_await TheRuntime().Pool().Schedule();
    MtpFileList list = ListMtpFiles(deviceId, budgetMs);
    co_await Scheduler().schedule();
    // The environment is used only from here on, after the return to the script thread.
    Napi::Env env = deferred.Env();
    Napi::Object result = Napi::Object::New(env);
    result.Set(text::kPhotoNum, Number(env, list.photoNum));
    result.Set(text::kVideoNum, Number(env, list.videoNum));
    result.Set(text::kTotalSize, Number(env, list.totalSize));
    result.Set(text::kFileList, ToArray(env, list.files, &MtpFileToObject));
    deferred.Resolve(result);
    co_return;
  } catch (const Napi::Error& e) {
    failure = TakeMessage(e);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Unlike the device list, this passes the caught message itself to script.
  RejectDeferredOnMainThread(deferred, failure);
}

Napi::Value GetMtpFilesById(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::int32_t budgetMs = kDefaultBudgetMs;
  // When the third argument is missing or not an object, the default budget of 30000 stays.
  if (info[2].IsObject()) {
    budgetMs = info[2].As<Napi::Object>().Get(text::kTimeoutMs).As<Napi::Number>().Int32Value();
  }
  auto deferred = Napi::Promise::Deferred::New(env);
  // The id is copied out of the script value now, because the task goes on after this call and its
  // handles have ended.
  std::u16string deviceId = ToWide(info[0].As<Napi::String>().Utf8Value());
  SpawnDetached(FileListTask(std::move(deviceId), budgetMs, deferred));
  return deferred.Promise();
}

// --- GetMtpFileById and GetMtpThumbnailById -------------------------------------------

// The script callback of a transfer; the reference is released on the script
// thread whichever thread lets it go.
class TransferCallback {
 public:
  explicit TransferCallback(Napi::Function callback) : m_ref(Napi::Persistent(callback)) {}
  // Copying is ruled out so that the reference has one owner and is released once.
  TransferCallback(const TransferCallback&) = delete;
  TransferCallback& operator=(const TransferCallback&) = delete;
  ~TransferCallback() {
    // The reference moves into the closure, which may run after this object is gone. The closure
    // is mutable because Reset changes the reference it holds.
    RunOnScriptThread([ref = std::move(m_ref)]() mutable { ref.Reset(); });
  }
  Napi::FunctionReference& ref() { return m_ref; }

 private:
  Napi::FunctionReference m_ref;
};

// The task owns the callback until its coroutine frame is destroyed, which may happen on either
// thread; the destructor of TransferCallback allows for that.
kit::task<void> TransferTask(MtpObjectRef object, MtpTransferMode mode,
                             Napi::Promise::Deferred deferred,
                             std::unique_ptr<TransferCallback> callback) {
  co_await TheRuntime().Pool().Schedule();
  const std::string path = TransferObjectToTempFile(object, mode);
  co_await Scheduler().schedule();
  Napi::Env env = deferred.Env();
  // An empty path, meaning that nothing was copied, is delivered like any other: the callback and
  // the promise both get "", and script has to test for it.
  Napi::String value = Napi::String::New(env, path);
  // The callback runs before the promise is resolved, so it sees the path ahead of the promise's
  // handlers.
  callback->ref().Call(env.Undefined(), {env.Null(), env.Null(), value});
  deferred.Resolve(value);
}

// The mode is a template argument, which gives each export a plain function of its own with no
// data to carry.
template <MtpTransferMode Mode>
Napi::Value GetMtpObjectById(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Wrong arguments throw straight from the call, before a promise exists, so script sees an
  // exception and not a rejection.
  if (info.Length() != 3) throw Napi::Error::New(env, text::kWrongArgumentCount);
  if (!info[0].IsString() || !info[1].IsString() || !info[2].IsFunction()) {
    throw Napi::Error::New(env, text::kWrongArguments);
  }
  auto deferred = Napi::Promise::Deferred::New(env);
  // Script passes the object id first and the device id second, the order of the fields in
  // MtpObjectRef.
  MtpObjectRef object{ToWide(info[0].As<Napi::String>().Utf8Value()),
                      ToWide(info[1].As<Napi::String>().Utf8Value())};
  auto callback = std::make_unique<TransferCallback>(info[2].As<Napi::Function>());
  SpawnDetached(TransferTask(std::move(object), Mode, deferred, std::move(callback)));
  return deferred.Promise();
}

}  // namespace

void DefineGetMtpDevices(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &GetMtpDevices));
}

void DefineGetMtpFilesById(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &GetMtpFilesById));
}

void DefineGetMtpFileById(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &GetMtpObjectById<MtpTransferMode::kData>));
}

void DefineGetMtpThumbnailById(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &GetMtpObjectById<MtpTransferMode::kThumbnail>));
}

}  // namespace mardel
