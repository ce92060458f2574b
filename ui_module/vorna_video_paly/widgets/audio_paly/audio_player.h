#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vexo {
class LumbraPlayerController;
}

namespace vorna {

class CloudAudioPlayerAnimateWidget;

// The header bar of the audio screen: the play state and the file's name
// centred, minimise and close at the right (desktop platforms other than
// macOS, whose window has its own buttons), and the whole bar drags the
// window. UI event loop only.
class AudioPlayerHeader : public QWidget {
 public:
  explicit AudioPlayerHeader(QWidget* parent = nullptr);
  ~AudioPlayerHeader() override;

  // The title as it reads now ("正在播放 - name").
  QString title() const { return m_title; }
  QWidget* minimizeButton() const { return m_minimize; }
  QWidget* closeButton() const { return m_close; }

  static QString titleOf(PlayState state, const std::string& fileName);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString m_title;
  QWidget* m_minimize = nullptr;
  QWidget* m_close = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

// The track's title: the file's name in up to two lines, ending in an
// ellipsis when longer. UI event loop only.
class AudioPlayerTitle : public QWidget {
 public:
  static constexpr int kHeight = 44;
  explicit AudioPlayerTitle(QWidget* parent = nullptr);
  QString text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  StateContainer<AppState>::Subscription m_subscription;
};

// The position and the length of the track under the progress bar. UI
// event loop only.
class AudioPlayerTimeLine : public QWidget {
 public:
  static constexpr int kHeight = 18;
  explicit AudioPlayerTimeLine(QWidget* parent = nullptr);
  QString position() const { return m_position; }
  QString duration() const { return m_duration; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_position;
  QString m_duration;
  StateContainer<AppState>::Subscription m_subscription;
};

// "播放列表  N" above the playlist. UI event loop only.
class AudioPlayerListHeading : public QWidget {
 public:
  explicit AudioPlayerListHeading(QWidget* parent = nullptr);
  QString text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  StateContainer<AppState>::Subscription m_subscription;
};

// The home screen of an audio window (`AudioPlayer`). Made once with the
// window, it takes the audio mode of the launch source, starts the funnel
// and creates the audio player through the audio manager without waiting;
// in the "normal" mode it shows the header, the record player with the
// title, progress bar, time line and transport row, and the playlist, and in
// any other mode nothing. The player view sits in a box of no size. Going
// away, it destroys the player. UI event loop only.
class AudioPlayer : public QWidget {
 public:
  explicit AudioPlayer(QWidget* parent = nullptr);
  ~AudioPlayer() override;

  const std::shared_ptr<vexo::LumbraPlayerController>& player() const { return m_player; }
  // The normal mode's content, or null in the other modes.
  QWidget* content() const { return m_content; }
  QWidget* playerView() const { return m_playerView; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void start();
  void build(const std::string& audioMode);
  void showPlayer(std::shared_ptr<vexo::LumbraPlayerController> player);
  static QCoro::Task<> createCaspen(QPointer<AudioPlayer> self);

  std::shared_ptr<vexo::LumbraPlayerController> m_player;
  QWidget* m_content = nullptr;
  QWidget* m_playerHolder = nullptr;
  QWidget* m_playerView = nullptr;
  StateContainer<AppState>::Subscription m_modeSubscription;
};

}  // namespace vorna
