// A UI module for tests whose entry point runs an entry point of the program
// that loaded it. The test hands its entry over with hostedEntrySet(), then
// starts the engine on this module through the embedding API: the engine
// loads the module and calls its entry as it does with app.so, while the
// code that runs is the test's own image, with the fakes the test installed.
#include "tulo/tulo_embedder.h"

namespace {
TuloEntryPoint g_entry = nullptr;
}  // namespace

extern "C" TULO_EXPORT void hostedEntrySet(TuloEntryPoint entry) {
  g_entry = entry;
}

extern "C" TULO_EXPORT void tulo_main(TuloEngineRef engine, int argc, const char* const* argv) {
  if (g_entry) g_entry(engine, argc, argv);
}
