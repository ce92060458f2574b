#pragma once

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"

namespace vorna {

class AiSectionLoading;
class ImageEditToolItem;

namespace internal {

class PictureTextButton;

// The mind map of the chapter block: the picture 322 × 197, cropped to fill
// with rounded corners, fetched through the picture cache with the
// cloud-drive headers, and over its top-right corner the tools "复制图片",
// "全屏查看" and "下载". A double click opens the full-window viewer. While
// the picture loads, and after it failed, a placeholder takes its place; the
// tools stay. UI event loop only.
class MindMapView : public QWidget {
 public:
  enum class Phase { loading, loaded, failed };
  static constexpr int kWidth = 322;
  static constexpr int kHeight = 197;
  static constexpr int kCorner = 8;
  static constexpr int kToolInset = 10;
  static constexpr int kToolGap = 6;

  explicit MindMapView(ai::AISummaryXMind mind, QWidget* parent = nullptr);

  Phase phase() const { return m_phase; }
  const ai::AISummaryXMind& mind() const { return m_mind; }
  ImageEditToolItem* copyTool() const { return m_copy; }
  ImageEditToolItem* fullScreenTool() const { return m_full; }
  QWidget* downloadButton() const;
  // A new map; its picture is fetched again when its address changed.
  void setMind(ai::AISummaryXMind mind);

  // The tools' clicks.
  void copy();
  void fullScreen();
  void download();
  void openPreview();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> load(QPointer<MindMapView> self, int generation, QString url);
  void setPhase(Phase phase);

  ai::AISummaryXMind m_mind;
  int m_generation = 0;
  Phase m_phase = Phase::loading;
  QImage m_picture;
  QImage m_failIcon;
  AiSectionLoading* m_loading = nullptr;
  ImageEditToolItem* m_copy;
  ImageEditToolItem* m_full;
  PictureTextButton* m_download;
};

}  // namespace internal
}  // namespace vorna
