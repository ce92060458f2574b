#pragma once

#include <QWidget>
#include <string>

#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

// The control bar's "选集" button: opens the series side panel, or closes it
// while it is open. It takes no space (and cannot be clicked) for a share
// preview or a local file. UI event loop only.
class SeriesEntry : public TapButton {
 public:
  static constexpr int kWidth = 46;
  static constexpr int kHeight = 32;

  // What the button shows; it rebuilds only when one of them changes.
  struct ViewModel {
    bool enabled = false;  // series features apply to the video
    bool isOpen = false;   // the series side panel is open

    static ViewModel from(const AppState& state);
    bool operator==(const ViewModel&) const = default;
  };

  explicit SeriesEntry(QWidget* parent = nullptr);

  const ViewModel& viewModel() const { return m_viewModel; }
  int buildCount() const { return m_buildCount; }
  // "选集", or "退出选集" while the series panel is open.
  QString tip() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void build(const ViewModel& viewModel);
  void _handleEntryClicked();

  ViewModel m_viewModel;
  int m_buildCount = 0;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
