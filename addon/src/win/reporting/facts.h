#pragma once

// Media facts for script receivers: named groups of text fields that the media
// player binding produces on any thread, delivered on the script thread to
// every object registered with RegisterFact, through its `caspen`(category,
// fields). Facts posted while no receiver is registered are dropped.
//
// Receivers are called from a snapshot of the list taken under the fact lock,
// so `caspen` may register receivers (they count from the next delivery); an
// error thrown by a receiver is written to standard error and delivery goes on.

#include <napi.h>

#include <map>
#include <string>

namespace mardel {

struct Fact {
  std::string category;
  std::map<std::string, std::string> fields;  // sorted by key
};

// Queues a fact and starts its delivery; drops it when no receiver is
// registered. Any thread.
void PostFact(std::string category, std::map<std::string, std::string> fields);

// The fields' script object, one text property per field in key order. Throws
// std::runtime_error off the script thread.
Napi::Object FactFieldsToObject(Napi::Env env, const std::map<std::string, std::string>& fields);

void DefineRegisterFact(Napi::Env env, Napi::Object exports, const char* name);

}  // namespace mardel
