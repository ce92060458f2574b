#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vexo_video_plugin/store/video_store.h"

namespace vexo {

// Makes a player's store reachable from the widgets below it. Engine thread.
class VideoStoreProvider : public FillWidget {
 public:
  VideoStoreProvider(VideoStore& store, QWidget* parent);
  // The store of the nearest provider at or above `widget`, else null.
  static VideoStore* of(QWidget* widget);
  VideoStore& store() const { return m_store; }

 private:
  VideoStore& m_store;
};

// Rebuilds its content whenever a selected part of the store's state
// changes: the builder makes the new content widget. Engine thread.
template <class Selected>
class VideoStoreConnector : public QWidget {
 public:
  using Selector = std::function<Selected(const VideoState& state)>;
  // Returns the content to show: a new widget (made with `parent`), or the
  // current content to keep it.
  using Builder = std::function<QWidget*(const Selected& selected, QWidget* parent)>;

  VideoStoreConnector(VideoStore& store, Selector selector, Builder builder, QWidget* parent)
      : QWidget(parent),
        m_store(store),
        m_selector(std::move(selector)),
        m_builder(std::move(builder)) {
    m_listener = m_store.subscribe([this](const VideoState& state) {
      Selected next = m_selector(state);
      if (m_selected && *m_selected == next) return;
      rebuild(std::move(next));
    });
    rebuild(m_selector(m_store.state()));
  }
  ~VideoStoreConnector() override { m_store.unsubscribe(m_listener); }

  // Builds the content again from the current state.
  void rebuild() { rebuild(m_selector(m_store.state())); }
  QWidget* content() const { return m_content; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (m_content) m_content->setGeometry(rect());
  }

 private:
  void rebuild(Selected selected) {
    m_selected = std::move(selected);
    QWidget* next = m_builder(*m_selected, this);
    if (next == m_content) return;
    delete m_content;
    m_content = next;
    if (m_content) {
      m_content->setParent(this);
      m_content->setGeometry(rect());
      m_content->show();
    }
  }

  VideoStore& m_store;
  Selector m_selector;
  Builder m_builder;
  VideoStore::ListenerId m_listener = 0;
  std::optional<Selected> m_selected;
  QWidget* m_content = nullptr;
};

}  // namespace vexo
