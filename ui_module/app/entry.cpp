// The entry point the engine calls when it has loaded app.so, under the
// engine's default entry-point name: the engine and the launch-argument texts.
#include "app/app_main.h"
#include "tulo/tulo_embedder.h"
#include "vorna_video_paly/widgets/video_paly/video_screen_factory.h"

extern "C" TULO_EXPORT void tulo_main(TuloEngineRef engine, int argc, const char* const* argv) {
  (void)engine;
  // The module's own video screen and key controller; the start-up tests,
  // which run appMain without this file, install theirs.
  vorna::installVideoScreen();
  vorna::appEntry(argc, argv);
}
