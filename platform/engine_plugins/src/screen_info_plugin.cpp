/*
 * Describes the screens Qt knows as maps of plain values, read anew on each call. Both methods
 * build their maps with displayMap and are served from a static table by the shared table plugin.
 */
#include "engine_plugins/screen_info_plugin.h"

#include <QGuiApplication>
#include <QScreen>

#include "channel_plugin.h"
#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "tulo/engine.h"

namespace engine_plugins {
namespace {

using namespace screen_info;
using Handler = internal::StatelessHandler;

// Size comes from the full geometry, the visible keys from the available one. A 1920x1080 screen
// at the origin with a 40-pixel panel on top gives height 1080, visibleY 40 and visibleHeight
// 1040.
tulo::EncodableValue displayMap(const QScreen& screen) {
  const QRect full = screen.geometry();
  const QRect visible = screen.availableGeometry();
  return tulo::EncodableMap{
      {kId, screen.name().toStdString()},
      {kName, screen.name().toStdString()},
      {kWidth, full.width()},
      {kHeight, full.height()},
      {kVisibleX, visible.x()},
      {kVisibleY, visible.y()},
      {kVisibleWidth, visible.width()},
      {kVisibleHeight, visible.height()},
      {kScaleFactor, screen.devicePixelRatio()},
  };
}

void getPrimaryDisplay(const tulo::EncodableValue&, tulo::MethodResult& result) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Qt returns null when no screen is connected; the call then succeeds without a value instead of
  // failing.
  if (!screen) {
    result.success();
    return;
  }
  result.success(displayMap(*screen));
}

void getAllDisplays(const tulo::EncodableValue&, tulo::MethodResult& result) {
  tulo::EncodableList displays;
  // Without screens the loop adds nothing and the answer holds an empty list.
  for (const QScreen* screen : QGuiApplication::screens()) displays.push_back(displayMap(*screen));
  result.success(tulo::EncodableMap{{kDisplays, std::move(displays)}});
}

const internal::MethodTable<Handler>& methods() {
  static const internal::MethodTable<Handler> table{{kGetPrimaryDisplay, getPrimaryDisplay},
                                                    {kGetAllDisplays, getAllDisplays}};
  return table;
}

}  // namespace

void registerScreenInfoPlugin(tulo::PluginRegistrar& registrar) {
  internal::registerTablePlugin(registrar, kChannel, methods());
}

}  // namespace engine_plugins

extern "C" void ScreenInfoPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::registerScreenInfoPlugin(*tulo::pluginRegistrarFromRef(registrar));
}
