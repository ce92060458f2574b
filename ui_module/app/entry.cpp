// The entry point the engine calls when it has loaded app.so, under the
// engine's default entry-point name: the engine and the launch-argument texts.
#include "app/app_main.h"
#include "tulo/tulo_embedder.h"

extern "C" TULO_EXPORT void tulo_main(TuloEngineRef engine, int argc, const char* const* argv) {
  (void)engine;
  vorna::appEntry(argc, argv);
}
