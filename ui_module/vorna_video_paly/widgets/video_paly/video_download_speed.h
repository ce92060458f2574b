#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

// The download speed of `kilobytesPerSecond` as the badge writes it:
// "x.xxM/s" from 1024 on, else "xK/s" with 0, 1 or 2 decimals for 100 or
// more, 10 or more, and less; the decimals are chosen from the unrounded
// value.
std::string formatDownloadSpeed(double kilobytesPerSecond);

// The speed the badge shows for `kilobytesPerSecond`: the value itself from
// 1 on (or when it is not a number), else a value drawn at random from
// [1, 10).
double shownDownloadSpeed(double kilobytesPerSecond);

// The badge of the control bar: nothing during the start phase or while the
// video has failed, "缓存成功" once the whole file is cached, else the
// player's download speed.
class VideoDownloadSpeed : public QWidget {
 public:
  static constexpr char kFinished[] = "缓存成功";

  explicit VideoDownloadSpeed(QWidget* parent = nullptr);

  // What the badge shows; empty during the start phase and after a failure.
  const QString& text() const { return m_text; }
  QSize sizeHint() const override;

  // The view model read from the video slice.
  struct Model {
    double speed = 0;
    bool finished = false;
    std::optional<bool> isStartLoading;
    // The video slice holds a play error: nothing is downloading.
    bool failed = false;
    bool operator==(const Model&) const = default;
  };
  static Model modelOf(const AppState& state);
  // The text for a model.
  static QString textOf(const Model& model);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void present(const Model& model);

  QString m_text;
  int m_indent = 0;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
