#include "module/mardel_module.h"

namespace mardel {

// The shipped module carries only its own exports.
void DefineTestingExports(Napi::Env, Napi::Object) {}

void TestingInitFault() {}

}  // namespace mardel
