// The rendering library of the media SDK stand-in. The stand-in plays no
// video, so the library only has to exist: the SDK's loaders load it and go on
// when it is missing.

extern "C" __attribute__((visibility("default"))) int caspenPlaceboVersion() {
  return 291;
}
