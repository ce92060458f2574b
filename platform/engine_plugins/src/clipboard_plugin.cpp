/*
 * Loads an image file and places it on the clipboard through a one-method table served by the
 * shared table plugin. The exported C function turns the engine's registrar reference into the C++
 * registrar and registers the table there.
 */
#include "engine_plugins/clipboard_plugin.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include "channel_plugin.h"
#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "tulo/engine.h"

namespace engine_plugins {
namespace {

using Handler = internal::StatelessHandler;

// An image that cannot be read (or a missing path) answers false and leaves
// the clipboard as it was.
void writeImage(const tulo::EncodableValue& args, tulo::MethodResult& result) {
  const std::string* path = internal::textArg(args, clipboard::kImagePath);
  if (!path) {
    result.success(false);
    return;
  }
  const QImage image(QString::fromStdString(*path));
  // QImage reports an unreadable or undecodable file as a null image; checking it first keeps the
  // old clipboard content.
  if (image.isNull()) {
    result.success(false);
    return;
  }
  QGuiApplication::clipboard()->setImage(image);
  result.success(true);
}

// The static is built on first use and lives until the program ends, as the registered plugin
// keeps a reference to it.
const internal::MethodTable<Handler>& methods() {
  static const internal::MethodTable<Handler> table{{clipboard::kWriteImage, writeImage}};
  return table;
}

}  // namespace

void registerClipboardPlugin(tulo::PluginRegistrar& registrar) {
  internal::registerTablePlugin(registrar, clipboard::kChannel, methods());
}

}  // namespace engine_plugins

extern "C" void ClipboardPlusPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::registerClipboardPlugin(*tulo::pluginRegistrarFromRef(registrar));
}
