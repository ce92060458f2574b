#pragma once

// What the player library asks of its decoding library: open a local media
// file, read its streams and answer its duration and metadata. Any thread;
// calls for different files may run at once.

#include <stdint.h>

extern "C" {

// Receives one metadata field; the texts live for the call only.
typedef void (*CaspenProbeFieldFn)(void* context, const char* key, const char* value);

// Probes `path`: 0 with *durationMs set (-1 when the container tells none) and
// one call of `field` per metadata field, or a negative error code of the
// decoding library.
__attribute__((visibility("default"))) int32_t caspenProbeMedia(const char* path,
                                                                int64_t* durationMs,
                                                                CaspenProbeFieldFn field,
                                                                void* context);
}
