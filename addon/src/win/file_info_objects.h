#pragma once

// The script objects of file-information records, made many at a time: the
// scan's node objects and the watch's event objects with their `fileStat`.
//
// One Node-API call per object and per property would hold the script thread
// for about a second on a batch of 20,000 records. Instead the values of a
// whole batch go to script in bulk (the paths as one string, the numbers and
// flags in one buffer) and a function compiled once per environment makes
// every object as an object literal. The objects are the same as ever: plain
// objects with their shape's keys in order, each property writable,
// enumerable and configurable; the name, the relative path and the relative
// folder are cut from the absolute path where they are parts of it, and are
// passed whole where they are not.
//
// Script thread only. A failing call throws ScriptCallError.

#include <node_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_info.h"

namespace mardel {

// One object per record: the scan's node objects (`text::kNodeKeys`), each
// with `dirPath` as its dirPath.
napi_value ScanNodeArray(napi_env env, const std::vector<FileInfo>& records,
                         const std::string& dirPath);

// A watch event: its record, its action and the action's event name.
struct WatchEventFields {
  const FileInfo* info = nullptr;
  std::int32_t action = 0;
  const char* eventName = "";
};

// One object per event: {fileName, watchEvent, action, fileStat}, fileStat
// with `text::kFileStatKeys`.
napi_value WatchEventArray(napi_env env, const std::vector<WatchEventFields>& events);

// The longest time one call above took since the last time this was asked,
// in milliseconds on the clock and of the script thread's CPU (for the
// benchmarks).
struct ObjectBuildTimes {
  double wallMs;
  double cpuMs;
};
ObjectBuildTimes TakeLongestObjectBuilds();

}  // namespace mardel
