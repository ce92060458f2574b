#pragma once

// The engine's embedding API: plain C, opaque handles. Every function runs on
// the engine thread (the thread that created the engine, which runs the Qt
// event loop) unless it says otherwise. Texts are NUL-terminated UTF-8 and are
// copied when kept. "The caller owns" means the caller must release the object
// with the named function; everything else belongs to the engine.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TULO_EXPORT __attribute__((visibility("default")))

// Name of the UI module's entry point when the project names none.
#define TULO_DEFAULT_ENTRY_POINT "tulo_main"

typedef struct TuloProject* TuloProjectRef;
typedef struct TuloEngine* TuloEngineRef;
typedef struct TuloViewController* TuloViewControllerRef;
typedef struct TuloView* TuloViewRef;
typedef struct TuloPluginRegistrar* TuloPluginRegistrarRef;
typedef struct TuloMessenger* TuloMessengerRef;
typedef struct TuloTextureRegistrar* TuloTextureRegistrarRef;
typedef struct TuloMessageResponseHandle* TuloMessageResponseHandleRef;

// The UI module's entry point: an extern "C" function exported by the module.
// It gets the engine and the project's arguments in their order; the texts
// are valid only during the call.
typedef void (*TuloEntryPoint)(TuloEngineRef engine, int argc, const char* const* argv);

// --- project ---------------------------------------------------------------

// A project: the asset folder, the ICU data file and the compiled UI module.
// The caller owns the result (TuloProjectDestroy).
TULO_EXPORT TuloProjectRef TuloProjectCreate(const char* assets_path, const char* icu_data_path,
                                             const char* ui_module_path);
// The entry point's name; NULL or "" selects TULO_DEFAULT_ENTRY_POINT.
TULO_EXPORT void TuloProjectSetEntryPoint(TuloProjectRef project, const char* entry_point);
// The entry point's arguments (copied). A NULL array or argc <= 0 gives none;
// a NULL entry becomes "".
TULO_EXPORT void TuloProjectSetArguments(TuloProjectRef project, int argc, const char* const* argv);
TULO_EXPORT void TuloProjectDestroy(TuloProjectRef project);

// --- engine ----------------------------------------------------------------

// Loads the project's UI module and finds its entry point (the project is
// copied and may be destroyed afterwards). A missing or broken module, or one
// without the entry point, writes the reason to standard error and gives NULL.
// The caller owns the engine until it hands it to TuloViewControllerCreate.
TULO_EXPORT TuloEngineRef TuloEngineCreate(TuloProjectRef project);
// Destroys an engine that no view controller owns.
TULO_EXPORT void TuloEngineDestroy(TuloEngineRef engine);
// The registrar for the plugin `plugin_name`; the same name gives the same
// registrar. Owned by the engine.
TULO_EXPORT TuloPluginRegistrarRef TuloEngineGetPluginRegistrar(TuloEngineRef engine, const char* plugin_name);
// The native side of the engine's messenger. Owned by the engine.
TULO_EXPORT TuloMessengerRef TuloEngineGetMessenger(TuloEngineRef engine);
TULO_EXPORT TuloTextureRegistrarRef TuloEngineGetTextureRegistrar(TuloEngineRef engine);
// Asks the engine to reload the system fonts. The stand-in keeps no font
// cache: it does nothing and answers false ("not handled").
TULO_EXPORT bool TuloEngineReloadSystemFonts(TuloEngineRef engine);

// --- view controller and view --------------------------------------------------

// Takes ownership of `engine`, creates its view of width x height pixels and
// starts the engine: the UI module's entry point runs on the event loop right
// after. NULL (engine destroyed, reason on standard error) when the view
// cannot be created. The caller owns the controller.
TULO_EXPORT TuloViewControllerRef TuloViewControllerCreate(int width, int height, TuloEngineRef engine);
// Shuts the engine down and destroys the view.
TULO_EXPORT void TuloViewControllerDestroy(TuloViewControllerRef controller);
TULO_EXPORT TuloEngineRef TuloViewControllerGetEngine(TuloViewControllerRef controller);
TULO_EXPORT TuloViewRef TuloViewControllerGetView(TuloViewControllerRef controller);
// Offers a top-level window message to the engine. The stand-in handles none:
// it answers false and leaves *result alone.
TULO_EXPORT bool TuloViewControllerHandleTopLevelWindowProc(TuloViewControllerRef controller, void* window,
                                                            unsigned int message, uintptr_t wparam, intptr_t lparam,
                                                            intptr_t* result);
// The view's native window id (created on first request).
TULO_EXPORT uintptr_t TuloViewGetNativeWindow(TuloViewRef view);
// The view as a QWidget* (owned by the controller).
TULO_EXPORT void* TuloViewGetWidget(TuloViewRef view);

// --- monitor DPI ----------------------------------------------------------------

// Answers the DPI of a monitor (an opaque handle of the caller's platform layer).
typedef unsigned int (*TuloMonitorDpiProvider)(void* monitor, void* user_data);
// Replaces the provider (process-wide); NULL restores the default, which
// answers the DPI in device pixels of the screen given as a QScreen* (its
// logical DPI times its device pixel ratio, so a screen Qt scales by 1.5
// answers 144), the primary screen for any other handle, or 96 without
// screens.
TULO_EXPORT void TuloSetMonitorDpiProvider(TuloMonitorDpiProvider provider, void* user_data);
TULO_EXPORT unsigned int TuloGetDpiForMonitor(void* monitor);

// --- plugin registrar -------------------------------------------------------------

TULO_EXPORT TuloMessengerRef TuloPluginRegistrarGetMessenger(TuloPluginRegistrarRef registrar);
TULO_EXPORT TuloTextureRegistrarRef TuloPluginRegistrarGetTextureRegistrar(TuloPluginRegistrarRef registrar);
TULO_EXPORT TuloViewRef TuloPluginRegistrarGetView(TuloPluginRegistrarRef registrar);

// --- messenger --------------------------------------------------------------------

// Receives a reply; an empty reply (size 0) means no handler answered. The
// data is valid only during the call.
typedef void (*TuloBinaryReply)(const uint8_t* data, size_t size, void* user_data);

typedef struct {
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  // Must be passed to TuloMessengerSendResponse exactly once.
  TuloMessageResponseHandleRef response_handle;
} TuloMessage;

// Called for each message on a channel; the message is valid only during the call.
typedef void (*TuloMessageCallback)(TuloMessengerRef messenger, const TuloMessage* message, void* user_data);

// Sends a message to the UI module (no reply wanted). Any thread.
TULO_EXPORT bool TuloMessengerSend(TuloMessengerRef messenger, const char* channel, const uint8_t* message,
                                   size_t message_size);
// Sends a message; `reply` is called once, later, on the engine thread. Any thread.
TULO_EXPORT bool TuloMessengerSendWithReply(TuloMessengerRef messenger, const char* channel, const uint8_t* message,
                                            size_t message_size, TuloBinaryReply reply, void* user_data);
// Answers a message and releases its handle. Any thread.
TULO_EXPORT void TuloMessengerSendResponse(TuloMessengerRef messenger, TuloMessageResponseHandleRef handle,
                                           const uint8_t* data, size_t data_size);
// Sets (NULL removes) the callback of a channel.
TULO_EXPORT void TuloMessengerSetCallback(TuloMessengerRef messenger, const char* channel,
                                          TuloMessageCallback callback, void* user_data);

// --- textures ---------------------------------------------------------------------

// Registers a pixel-buffer texture; returns its id (positive).
TULO_EXPORT int64_t TuloTextureRegistrarRegisterPixelBufferTexture(TuloTextureRegistrarRef registrar);
// Hands over a frame of RGBA pixels (copied; rows `bytes_per_row` apart, 0 for
// width * 4). Any thread. False for an unknown id.
TULO_EXPORT bool TuloTextureRegistrarSetPixelBuffer(TuloTextureRegistrarRef registrar, int64_t texture_id,
                                                    const uint8_t* rgba, size_t width, size_t height,
                                                    size_t bytes_per_row);
// Tells the views of the texture that a new frame is there. Any thread.
TULO_EXPORT bool TuloTextureRegistrarMarkFrameAvailable(TuloTextureRegistrarRef registrar, int64_t texture_id);
TULO_EXPORT bool TuloTextureRegistrarUnregisterTexture(TuloTextureRegistrarRef registrar, int64_t texture_id);

#ifdef __cplusplus
}  // extern "C"
#endif
