/*
 * Finds a store by walking up the parent chain from a widget, starting with the widget itself; the
 * nearest provider wins.
 */
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo {

VideoStoreProvider::VideoStoreProvider(VideoStore& store, QWidget* parent)
    : FillWidget(parent), m_store(store) {}

VideoStore* VideoStoreProvider::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* provider = dynamic_cast<VideoStoreProvider*>(w)) return &provider->store();
  }
  return nullptr;
}

}  // namespace vexo
