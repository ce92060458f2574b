// The entry point the engine calls when it has loaded app.so: the engine
// handle and the launch-argument texts.
#include "app/app_main.h"

extern "C" __attribute__((visibility("default"))) void tulo_app_main(void* engine, int argc,
                                                                     const char** argv) {
  (void)engine;
  vorna::appEntry(argc, argv);
}
