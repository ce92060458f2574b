#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace vorna {

class GlobalKey;

// Puts one view at a time into the root overlay of the owner's window, next
// to an anchor view, and removes it when the pointer leaves that view. The
// owner keeps the object. UI event loop only.
class PopMenu {
 public:
  struct PopArgs {
    // `top` alone: px below the anchor's bottom edge. With `bottom` as well:
    // the top edge at `top` and the bottom edge `bottom` px above the
    // window's bottom. `bottom` alone: px above the window's bottom.
    std::optional<double> top;
    std::optional<double> bottom;
    std::function<void()> onEnter;
    std::function<void()> onExit;
  };
  static constexpr char kNoBoxMessage[] = "PopMenu entry is not  RenderBox";

  // `context` is any view of the owner's window.
  explicit PopMenu(QWidget* context);
  ~PopMenu();

  // Shows `view` with its left edge at the anchor's left edge + dx; the view
  // shown before is removed first.
  void pop(std::unique_ptr<QWidget> view, const GlobalKey& anchor, double dx, PopArgs args = {});
  // Removes the shown view unless the pointer is over it (or regardless).
  void hide(bool ignoreMousePos = false);

  // The hover region around the shown view in the overlay, or null.
  QWidget* entry() const { return m_entry; }
  // The view the menu was made for, null once it is gone.
  QWidget* context() const { return m_context; }
  bool pointerInside() const { return m_pointerInside; }

 private:
  class Entry;
  void remove();
  void pointerEntered();
  void pointerLeft();

  QPointer<QWidget> m_context;
  QPointer<QWidget> m_overlay;
  QPointer<QWidget> m_entry;
  bool m_pointerInside = false;
  std::function<void()> m_onExit;
  std::function<void()> m_onEnter;
};

}  // namespace vorna
