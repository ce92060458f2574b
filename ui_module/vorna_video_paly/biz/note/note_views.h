#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "tulo/clock.h"
#include "vorna_video_paly/component/global_key.h"

class QLabel;
class QPushButton;

// The note feature's small views: the entry button of the side panel's tab
// row, the back control of the note panel, and the panel's loading and
// error views. UI event loop only.
namespace vorna {
class IconButton;
class PopMenu;
}  // namespace vorna

namespace vorna::note {

inline constexpr char kNoteIcon[] = ":/vorna_video_paly/assets/images/video_player/video_note.svg";
inline constexpr char kBackIcon[] =
    ":/vorna_video_paly/assets/images/video_player/video_subpanel_back.svg";
inline constexpr char kLoadingImage[] =
    ":/vorna_video_paly/assets/images/video_player/video_player_panel_loading.png";
inline constexpr char kExceptionImage[] =
    ":/vorna_video_paly/assets/images/video_player/video_palyer_ai_exception.png";
inline constexpr char kNetworkErrorImage[] =
    ":/vorna_video_paly/assets/images/video_player/video_palyer_ai_network_err.png";

// The 32 x 32 note button; hovering shows the tip "笔记" 12 px below it, a
// tap opens the note panel.
class NoteEntry : public QWidget {
 public:
  static constexpr int kSize = 32;
  static constexpr int kTipTop = 12;
  static constexpr std::chrono::milliseconds kTipHideDelay{100};

  explicit NoteEntry(QWidget* parent = nullptr);
  ~NoteEntry() override;

  bool hovered() const { return m_hovered; }
  const GlobalKey& key() const { return m_key; }
  PopMenu* tip() const { return m_tip.get(); }
  IconButton* button() const { return m_button; }

  void onHover(bool hovered);
  void onTap();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  IconButton* m_button = nullptr;
  GlobalKey m_key;  // "note-tb-entry"
  std::unique_ptr<PopMenu> m_tip;
  bool m_hovered = false;
  tulo::Timer m_hideTimer;
};

// The back control: the back button, 4 px, then "笔记"; a tap closes the
// note panel.
class NoteEntryBack : public QWidget {
 public:
  static constexpr int kHeight = 32;

  explicit NoteEntryBack(QWidget* parent = nullptr);

  bool hovered() const { return m_hovered; }
  IconButton* button() const { return m_button; }
  void onTap();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  IconButton* m_button = nullptr;
  bool m_hovered = false;
};

// The turning loading image and "数据加载中..." in the middle; pointer input
// passes through.
class WebViewInitWidget : public QWidget {
 public:
  explicit WebViewInitWidget(QWidget* parent = nullptr);
};

// A centred column: the 114 x 114 image, the text and a 100 x 40 retry
// button.
class WebviewRetryWidget : public QWidget {
 public:
  static inline const QString kRefreshLabel = QString::fromUtf8("刷新重试");
  static inline const QString kRetryLabel = QString::fromUtf8("立即重试");

  WebviewRetryWidget(QString text, QString image, std::function<void()> onRetry,
                     QString buttonLabel = kRefreshLabel, QWidget* parent = nullptr);

  QString text() const;
  QPushButton* retryButton() const { return m_button; }

 private:
  QLabel* m_text = nullptr;
  QPushButton* m_button = nullptr;
};

}  // namespace vorna::note
