#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorna {

// Kind of a toast; selects the icon of a plain toast.
enum class ToastType { volume, speed, text, back };

// Named arguments of Toast::toast.
struct ToastArgs {
  // Builds the content view in place of the plain toast (called once per toast).
  std::function<std::unique_ptr<QWidget>()> child;
  // A clickable toast takes pointer events; otherwise they reach what lies below.
  bool clickable = false;
  std::chrono::milliseconds duration{1500};
  std::optional<ToastType> type;
};

// Named arguments of Toast::strongToast.
struct StrongToastArgs {
  QString buttonText;
  std::chrono::milliseconds duration{1500};
  // A packaged image path (":/..." or a file); empty for none.
  QString icon;
  std::function<void()> onButtonTap;
};

// The toast service of the player window: one short message at a time in the
// root overlay of the registered display context, above everything. A new
// toast replaces the one on screen at once; a toast ends `duration` after it
// began (checked 100 ms later) with a 100 ms fade. Timers run on the engine
// clock. UI event loop only.
class Toast {
 public:
  static constexpr std::chrono::milliseconds kHideSlack{100};
  static constexpr std::chrono::milliseconds kFade{100};
  static constexpr int kTopOffset = 120;
  static constexpr int kSideSpace = 80;
  static constexpr int kPanelWidth = 354;
  static constexpr int kPanelAndNoteWidth = 709;
  static inline const QString kSuccessIcon =
      ":/vorna_video_paly/assets/images/video_player/ai_tip_success.png";
  static inline const QString kFailIcon =
      ":/vorna_video_paly/assets/images/video_player/ai_tip_fail.png";

  // Shows `message` (or `args.child`) for `args.duration` and returns at once.
  // The result fails when no display context is registered (nothing is drawn).
  static QCoro::Task<> toast(const QString& message, ToastArgs args = {});
  static QCoro::Task<> showText(const QString& message);
  // A dark row with the icon, the message and, when `buttonText` is not
  // empty, a button running `onButtonTap`; clickable exactly with a button.
  static QCoro::Task<> strongToast(const QString& message, StrongToastArgs args = {});
  // "笔记初始化成功" with the success icon.
  static QCoro::Task<> showSuccess();
  // Removes the toast on screen, if any.
  static void clear();
  // clear(), then ignores every request until enabled again.
  static void disable();

  static bool enabled();
  static void setEnabled(bool enabled);
  // The display context whose root overlay receives toasts; the video screen
  // registers its own on each build.
  static QWidget* context();
  static void setContext(QWidget* context);

  // What is on screen, for the screens and their tests.
  static QWidget* entry();
  static QString message();
  static std::optional<ToastType> type();
  static bool shown();
};

}  // namespace vorna
