/*
 * Draws a mind map picture with its copy, full-screen and download tools, and fetches that picture
 * asynchronously. Setting a map with a new address bumps a generation number, shows the loading
 * view and spawns a coroutine. When the fetch ends, the coroutine stores the picture and switches
 * the phase, provided the view still exists and the generation is unchanged. The phase decides
 * what painting shows. The tools work from the map's addresses, not from the decoded picture, so
 * they do not wait for the load.
 */
#include "vorna_video_paly/biz/ai/ai_mind_map.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <exception>
#include <initializer_list>
#include <optional>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_section_common.h"
#include "vorna_video_paly/biz/ai/ai_section_layout.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/component/image_edit_tool_item.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/image_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna::internal {
namespace {

constexpr char kState[] = "state";
constexpr char kRoutine[] = "routine";
constexpr char kLarge[] = "large";
constexpr char kMindLoading[] = "思维导图加载中";
constexpr char kMindFailed[] = "加载失败...";
constexpr char kMindSuffix[] = "_思维导图";
constexpr char kCopyImage[] = "复制图片";
constexpr char kFullScreen[] = "全屏查看";
constexpr char kDownload[] = "下载";

// The video's file title followed by "_思维导图".
QString mindImageName() {
  return QString::fromStdString(store().state().video.fileTitle()) + QString::fromUtf8(kMindSuffix);
}

}  // namespace

// --- Download button ---------------------------------------------------------

// A small text button on the picture, 38 × 22.
class PictureTextButton : public TapButton {
 public:
  PictureTextButton(QString text, std::function<void()> onTap, QWidget* parent)
      : TapButton(std::move(onTap), parent), m_text(std::move(text)) {
    setObjectName("download");
    setShownText(m_text);
    setFixedSize(sizeHint());
    setFont(look::font(12));
  }
  QSize sizeHint() const override { return {38, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hovered() ? ai_section::kBright : look::kVeilEdge, 1));
    painter.setBrush(look::kShadeBadge);
    // The half-pixel inset puts the 1 px outline on pixel centres; on the bare rect half of the
    // pen would fall outside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(ai_section::kBright);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
};

// --- View --------------------------------------------------------------------

MindMapView::MindMapView(ai::AISummaryXMind mind, QWidget* parent) : QWidget(parent) {
  setObjectName("mindMap");
  setFixedSize(kWidth, kHeight);
  setFont(look::font(12));
  m_failIcon =
      ai_section::icon("video_player_tip_icon.svg", ai_section_layout::kFailIcon, ai_section::kDim);
  m_copy = new ImageEditToolItem(
      QString::fromUtf8(kCopyImage), ai_views::kAssets + "courseware_copy.svg", [this] { copy(); },
      this);
  m_full = new ImageEditToolItem(
      QString::fromUtf8(kFullScreen), ai_views::kAssets + "ai_full_screen.svg",
      [this] { fullScreen(); }, this);
  m_download = new PictureTextButton(
      QString::fromUtf8(kDownload), [this] { download(); }, this);
  // The tools in a row at the top-right corner.
  auto* tools = new QHBoxLayout(this);
  tools->setContentsMargins(0, kToolInset, kToolInset, 0);
  tools->setSpacing(kToolGap);
  tools->addStretch();
  for (QWidget* tool : std::initializer_list<QWidget*>{m_copy, m_full, m_download}) {
    tools->addWidget(tool, 0, Qt::AlignTop);
  }
  tools->activate();
  setMind(std::move(mind));
}

// The map is stored even when the picture is kept, so a changed download address reaches the tools
// without a new fetch. With an unchanged preview address the phase stays as it was, a failed one
// included.
void MindMapView::setMind(ai::AISummaryXMind mind) {
  // The generation is 0 only until the first call, so the constructor's map is fetched whatever
  // its address.
  const bool reload = mind.previewUrl != m_mind.previewUrl || m_generation == 0;
  m_mind = std::move(mind);
  if (!reload) return;
  // Makes a load still running stale: with address A loading as generation 1, setting B makes it
  // 2, and A's late result finds 1 != 2 in load and is dropped.
  ++m_generation;
  m_picture = QImage();
  setPhase(Phase::loading);
  tulo::spawn(load(this, m_generation, QString::fromStdString(m_mind.previewUrl)));
}

void MindMapView::copy() {
  ai_section::report(ai::AISummaryStat::clickMindmapCopy, {{kState, kRoutine}});
  tulo::spawn(ImageUtil::copyImage(QString::fromStdString(m_mind.previewUrl)));
}

void MindMapView::fullScreen() {
  ai_section::report(ai::AISummaryStat::clickMindmapFullscreen);
  openPreview();
}

void MindMapView::download() {
  ai_section::report(ai::AISummaryStat::clickMindmapDownload, {{kState, kRoutine}});
  ImageUtil::downloadImage(QString::fromStdString(m_mind.downloadUrl), mindImageName());
}

// The full-screen tool and a double click both end here; only the tool reports a click first.
void MindMapView::openPreview() {
  ImagePreviewItem item;
  item.url = QString::fromStdString(m_mind.downloadUrl);
  item.previewUrl = QString::fromStdString(m_mind.previewUrl);
  item.name = mindImageName();
  ImagePreviewOptions options;
  // These callbacks capture nothing, so they stay valid if the viewer outlives this widget. Their
  // "large" state tells their reports from the "routine" ones of the tools on the picture.
  options.onCopy = [] {
    ai_section::report(ai::AISummaryStat::clickMindmapCopy, {{kState, kLarge}});
  };
  options.onDownload = [] {
    ai_section::report(ai::AISummaryStat::clickMindmapDownload, {{kState, kLarge}});
  };
  tulo::spawn(ImagePreviewHelper::show({std::move(item)}, 0, std::move(options)));
}

QWidget* MindMapView::downloadButton() const {
  return m_download;
}

void MindMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) openPreview();
}

void MindMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kCorner, kCorner);
  painter.setClipPath(clip);
  if (m_phase == Phase::loaded) {
    // Scaled to cover the box, centred, the overflow cut off.
    const QSizeF scaled = QSizeF(m_picture.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    // An 800 × 400 picture in the 322 × 197 box scales to 394 × 197, so it starts at x = (322 -
    // 394) / 2 = -36 and loses 36 px on each side.
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                        scaled.width(), scaled.height());
    painter.drawImage(target, m_picture);
    return;
  }
  painter.fillRect(rect(), ai_views::kSectionBackground);
  // While loading, only the background is painted here; the text belongs to the child view
  // m_loading.
  if (m_phase != Phase::failed) return;
  const QString text = QString::fromUtf8(kMindFailed);
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text);
  painter.drawImage(ai_section_layout::failIconPosition(size(), textWidth), m_failIcon);
  painter.setPen(ai_section::kDim);
  painter.setFont(font());
  painter.drawText(ai_section_layout::failTextRect(size(), textWidth), Qt::AlignVCenter, text);
}

// Static, with a guarded pointer and arguments by value that live in the coroutine frame, so the
// wait does not rely on the widget staying alive.
QCoro::Task<> MindMapView::load(QPointer<MindMapView> self, int generation, QString url) {
  std::optional<QString> file;
  try {
    auto fetching = ImageCache::instance().getSingleFile(
        url, DioService::getCloudDriveHeaders(url.toStdString()));
    file = co_await std::move(fetching);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("mind map: ") + e.what(), ai_section::kTag, false);
  }
  // The widget may have been destroyed or given another map during the wait; `self` has to be
  // tested before its generation is read.
  if (!self || self->m_generation != generation) co_return;
  // A failed fetch leaves `file` empty and an undecodable file gives a null image, so both end in
  // the failed phase.
  QImage picture = file ? QImage(*file) : QImage();
  if (picture.isNull()) {
    self->setPhase(Phase::failed);
    co_return;
  }
  self->m_picture = std::move(picture);
  self->setPhase(Phase::loaded);
}

// Each call removes the previous loading view, so at most one exists, and only during the loading
// phase.
void MindMapView::setPhase(Phase phase) {
  m_phase = phase;
  delete m_loading;
  m_loading = nullptr;
  if (m_phase == Phase::loading) {
    m_loading = new AiSectionLoading(QString::fromUtf8(kMindLoading), kHeight,
                                     ai_views::kSectionBackground, this);
    m_loading->move((kWidth - AiSectionLoading::kWidth) / 2, 0);
    // A child added to a visible parent stays hidden until shown; lowering it keeps the tools
    // above it.
    m_loading->show();
    m_loading->lower();
  }
  update();
}

}  // namespace vorna::internal
