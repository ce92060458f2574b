#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "perfwatch/src/driver/pointer_event.h"
#include "perfwatch/src/driver/render_node.h"

class QWidget;

namespace perfwatch {

// The application's lifecycle as the binding reports it: shown and not
// minimised (resumed), shown without focus (inactive), minimised or hidden for
// reuse (paused), its window destroyed (detached).
enum class AppLifecycleState { resumed, inactive, paused, detached };

// Hears the frames the binding sees (frame-timing sources join here).
class FrameListener {
 public:
  virtual ~FrameListener() = default;
  // Before the frame is painted; engine monotonic time.
  virtual void onBeginFrame(std::chrono::microseconds /*timeStamp*/) {}
  // After the frame was painted and flushed, with the engine view's tree.
  virtual void onDrawFrame(const std::shared_ptr<const RenderNode>& /*root*/) {}
};

// The monitor's application binding: watches the engine view's window and
// calls its four handlers around the toolkit's own handling. A frame is one
// repaint of the window: its update request (posted by update(), sent by
// repaint()) while the window is exposed, or an expose of the window; the
// begin-of-frame handler runs before the painting, the drawn-frame handler
// after it returns. An idle window draws no frame. Pointer events (mouse,
// touch, tablet, wheel) reach the pointer handler after their standard
// dispatch. The base handlers run the standard handling only (and tell the
// frame listeners); the report uploader's binding overrides them to push the
// monitor's events. Created once, before anything else at start-up; UI event
// loop only.
class PerformanceTuloBinding {
 public:
  // Attaches to the view of the engine binding, when there is one.
  PerformanceTuloBinding();
  virtual ~PerformanceTuloBinding();
  PerformanceTuloBinding(const PerformanceTuloBinding&) = delete;
  PerformanceTuloBinding& operator=(const PerformanceTuloBinding&) = delete;

  // Watches `view` (null: nothing) and its window from now on; follows the
  // view into a new window when it is re-parented or shown.
  void attach(QWidget* view);
  QWidget* view() const;

  // Listeners are not owned and must stay until removed.
  void addFrameListener(FrameListener& listener);
  void removeFrameListener(FrameListener& listener);

  // The last lifecycle state reported; none before the window first shows.
  std::optional<AppLifecycleState> lifecycleState() const { return m_lifecycle; }

  // After the toolkit dispatched a pointer event.
  virtual void dispatchEvent(const PointerEvent& event);
  // Before a frame is painted.
  virtual void handleBeginFrame(std::chrono::microseconds timeStamp);
  // After a frame was painted, with the root of the engine view's tree.
  virtual void handleDrawFrame(const std::shared_ptr<const RenderNode>& root);
  // When the lifecycle state changes.
  virtual void handleAppLifecycleStateChanged(AppLifecycleState state);

 private:
  class Watcher;
  friend class Watcher;

  void changeLifecycle(AppLifecycleState state);

  std::unique_ptr<Watcher> m_watcher;
  std::vector<FrameListener*> m_frameListeners;
  std::optional<AppLifecycleState> m_lifecycle;
};

}  // namespace perfwatch
