#pragma once

// A probe of the testing module: a function set on the `__testing` object
// under its name.

#include <napi.h>

namespace mardel {

struct TestingProbe {
  const char* name;
  Napi::Value (*fn)(const Napi::CallbackInfo&);
};

}  // namespace mardel
