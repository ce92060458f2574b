#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/model/clarity_data.h"

namespace vorna {

// The process-wide switch of the frame thumbnails, read once from the
// remote configuration at its first use; on when the key is absent.
class PreviewThumbnailCMS {
 public:
  static bool enable();
  // Test seam: the next use reads the switch again.
  static void reset();
};

// Whether the progress bar's pop-up shows frame thumbnails instead of the
// time: the switch is on and the playing video's seek-preview record has
// frames.
bool isPreviewThumbnailEnabled();

// A frame found for a time: the sheet's address and the frame's rectangle
// in the sheet's pixels.
struct ServerThumbnailData {
  std::string url;
  QRectF rect;

  bool operator==(const ServerThumbnailData&) const = default;
};

// The frame shown at `posMs`: the first frame whose time is later than the
// position, the sheets read as one timeline. Nothing for no record, a
// position of 0 or less, no sheets, no later frame, or a record without a
// column count or frame size.
std::optional<ServerThumbnailData> _genServerThumbnailData(
    const std::optional<SeekPreviewData>& data, std::int64_t posMs);

// Paints one frame of a sprite sheet at its native size into its top-left
// corner, and "加载中..." until the sheet has arrived (or when it cannot be
// fetched). The sheet comes through the picture cache, once per address;
// the decoded sheet is held while the view lives, so a new frame of the same
// sheet is drawn without fetching. UI event loop only.
class ServerThumbnail : public QWidget {
 public:
  static constexpr char kLoadingText[] = "加载中...";

  explicit ServerThumbnail(QWidget* parent = nullptr);
  ~ServerThumbnail() override;

  void setData(const ServerThumbnailData& data);
  const ServerThumbnailData& data() const { return m_data; }
  bool hasImage() const { return !m_image.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend struct ServerThumbnailLoad;
  void resolve();
  void imageArrived(const std::string& url, QImage image);

  ServerThumbnailData m_data;
  std::optional<std::string> m_resolvedUrl;
  QImage m_image;
};

// The content of the thumbnail pop-up: the frame for `pos` (seconds) in a
// rounded 186 × 115 box, or a grey box with "加载中..." when there is no
// frame for it, and the time under it. UI event loop only.
class PreviewThumbnail : public QWidget {
 public:
  static constexpr QSize kFrameSize{186, 115};
  static constexpr int kFrameRadius = 8;

  explicit PreviewThumbnail(QSize frameSize = kFrameSize, QWidget* parent = nullptr);

  // Looks the frame up again and shows it with the time.
  void setPos(int pos);
  int pos() const { return m_pos; }
  // The frame's view; hidden when the time has no frame.
  ServerThumbnail* frame() const { return m_frame; }
  QRect frameRect() const;
  QString timeText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize m_frameSize;
  int m_pos = 0;
  ServerThumbnail* m_frame = nullptr;
};

}  // namespace vorna
