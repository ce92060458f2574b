#pragma once

// The host module's exports: the desktop application opens the player window
// with them, reaches its handle, exchanges "node2uvo" method calls with the UI
// module and destroys it. Every function must be called on the thread that
// opened the window; that thread pumps the Qt event loop (the module has no
// loop of its own), and the callback is called on it.

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define WIN_TULO_MODULE_EXPORT __attribute__((visibility("default")))

// Receives a method call of the UI module: method name and text argument
// (UTF-8, valid only during the call).
typedef void (*MethodCallback)(const char* method, const char* argument);

// Opens the player window (created hidden; the UI module shows it) at x, y
// with width x height logical pixels, running the project in `project_folder`
// with `argc` launch arguments. Texts are NUL-terminated UTF-16; an argument
// that is not valid UTF-16, or a null entry, reaches the UI module empty. A
// null `args` or `argc` <= 0 passes none. With `quit_on_close` non-zero the
// window's end posts a quit (exit code 0) to the thread's event loop. Creates
// a QApplication when the thread has none. Returns the window object, owned
// by the caller until DestroyTuloModuleWindow, or null on failure.
WIN_TULO_MODULE_EXPORT void* OpenTuloModuleWindowW(const char16_t* title, const char16_t* icon_path,
                                                   int32_t x, int32_t y, int32_t width,
                                                   int32_t height, int32_t quit_on_close,
                                                   const char16_t* project_folder,
                                                   const char16_t* const* args, int32_t argc);

// The same with UTF-8 texts (invalid sequences become U+FFFD).
WIN_TULO_MODULE_EXPORT void* OpenTuloModuleWindowUTF8(const char* title, const char* icon_path,
                                                      int32_t x, int32_t y, int32_t width,
                                                      int32_t height, int32_t quit_on_close,
                                                      const char* project_folder,
                                                      const char* const* args, int32_t argc);

// Destroys the window object (and its window if still open); null is ignored.
WIN_TULO_MODULE_EXPORT void DestroyTuloModuleWindow(void* window);

// The top-level window's native id as an opaque handle; null once the window
// has been closed.
WIN_TULO_MODULE_EXPORT void* GetTuloModuleWindowHandle(void* window);

// Sends a method call with a text argument to the UI module on "node2uvo"; no
// reply is awaited. Dropped once the window has been closed.
WIN_TULO_MODULE_EXPORT void InvokeMethod(void* window, const char* method, const char* argument);

// Sets the callback for the UI module's calls; null detaches. Replaces an
// earlier one.
WIN_TULO_MODULE_EXPORT void AttachCallback(void* window, MethodCallback callback);

#ifdef __cplusplus
}  // extern "C"
#endif
