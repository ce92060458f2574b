// The entry point the engine calls when it has loaded app.so, under the
// engine's default entry-point name: the engine and the launch-argument texts.
#include "app/app_main.h"
#include "tulo/tulo_embedder.h"
#include "vorna_video_paly/screens/compose.h"

extern "C" TULO_EXPORT void tulo_main(TuloEngineRef engine, int argc, const char* const* argv) {
  (void)engine;
  // Every slot of the package gets its body before start-up; the start-up
  // tests, which run appMain without this file, compose in their main.
  vorna::composePackage();
  vorna::appEntry(argc, argv);
}
