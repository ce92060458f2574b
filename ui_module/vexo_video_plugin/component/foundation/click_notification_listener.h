#pragma once

#include <functional>

#include "vexo_video_plugin/component/foundation/fill_widget.h"
#include "vexo_video_plugin/model/event_handler.h"

namespace vexo {

// Receives the click notifications raised below it. A handler that answers
// true ends the notification there; otherwise it goes on to the next
// listener further up. Engine thread.
class ClickNotificationListener : public FillWidget {
 public:
  using Handler = std::function<bool(const ClickNotification& notification)>;
  ClickNotificationListener(Handler handler, QWidget* parent)
      : FillWidget(parent), m_handler(std::move(handler)) {}

  bool handle(const ClickNotification& notification) const {
    return m_handler && m_handler(notification);
  }

 private:
  Handler m_handler;
};

// Raises a click notification at `from`: it bubbles up the parent chain to
// the listeners. Whether one consumed it.
inline bool dispatchClickNotification(QWidget* from, const ClickNotification& notification) {
  for (QWidget* w = from; w; w = w->parentWidget()) {
    if (auto* listener = dynamic_cast<ClickNotificationListener*>(w)) {
      if (listener->handle(notification)) return true;
    }
  }
  return false;
}

}  // namespace vexo
