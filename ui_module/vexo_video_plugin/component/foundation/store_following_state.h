#pragma once

#include "vexo_video_plugin/component/foundation/lumbra_player_base_widget.h"
#include "vexo_video_plugin/store/store_provider.h"

namespace vexo {

// The state of a component that follows the per-player store: it redraws
// when the store's player state changes. Engine thread.
class StoreFollowingState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;
  ~StoreFollowingState() override {
    if (m_store) m_store->unsubscribe(m_subscription);
  }

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    m_store = VideoStoreProvider::of(host());
    if (!m_store) return;
    m_playerState = m_store->state().playerState;
    m_subscription = m_store->subscribe([this](const VideoState& state) {
      if (state.playerState == m_playerState) return;
      m_playerState = state.playerState;
      setState();
    });
  }
  const VideoState* storeState() const { return m_store ? &m_store->state() : nullptr; }

 private:
  VideoStore* m_store = nullptr;
  VideoStore::ListenerId m_subscription = 0;
  std::optional<PlayerState> m_playerState;
};

}  // namespace vexo
