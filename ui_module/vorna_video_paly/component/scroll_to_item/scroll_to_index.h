#pragma once

#include <QPointer>
#include <QScrollArea>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "vorna_video_paly/component/scroll_to_item/scroll_to_index_base.h"

namespace vorna {

class EngineAnimation;
class ScrollToIndex;

// Carries scroll requests from the owner to the list it is bound to. UI
// event loop only.
class ScrollToIndexController {
 public:
  // Scrolls the bound list so that row `index` lies at the top; returns at
  // once. Unbound: nothing happens.
  void to(int index);
  void dispose();
  ScrollToIndex* list() const { return m_list; }

 private:
  friend class ScrollToIndex;
  QPointer<ScrollToIndex> m_list;
};

// A vertical list of fixed-height rows, all laid out, inside a scroll view
// that clips at its edges; scrolled on request so that a row lies at the top,
// over 500 ms linearly on the engine clock, stopping at the list's ends. UI
// event loop only.
class ScrollToIndex : public QScrollArea {
 public:
  static constexpr std::chrono::milliseconds kScrollTime{500};
  static constexpr char kNoKeyMessage[] =
      "Please bind the key to the widget in the outermost layer of the Item layout";
  // Builds the view of row i; the view should carry the row's key.
  using RowBuilder = std::function<QWidget*(int index)>;

  struct Config {
    std::vector<std::shared_ptr<ScrollToIndexBaseObject>> rows;
    RowBuilder builder;
    int rowHeight = 48;
    double extraOffset = 0;
    ScrollToIndexController* controller = nullptr;
  };

  explicit ScrollToIndex(Config config, QWidget* parent = nullptr);
  ~ScrollToIndex() override;

  // A rebuild: the rows are built again, and a different controller is bound.
  void setConfig(Config config);
  void scrollToIndex(int index);
  int offset() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyScroll();
  void buildRows();
  void bind(ScrollToIndexController* controller);

  Config m_config;
  std::unique_ptr<EngineAnimation> m_animation;
  int m_from = 0;
  int m_target = 0;
};

}  // namespace vorna
