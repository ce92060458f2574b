#pragma once

// The portable-device exports: GetMtpDevices lists the attached MTP devices,
// GetMtpFilesById a device's photos and videos, GetMtpFileById and
// GetMtpThumbnailById copy an object or its thumbnail into a temporary file.
// The device work runs on the worker pool; script values are made on the
// script thread.

#include <napi.h>

namespace mardel {

void DefineGetMtpDevices(Napi::Env env, Napi::Object exports, const char* name);
void DefineGetMtpFilesById(Napi::Env env, Napi::Object exports, const char* name);
void DefineGetMtpFileById(Napi::Env env, Napi::Object exports, const char* name);
void DefineGetMtpThumbnailById(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
