#include "vorna_video_paly/biz/ai/ai_section_summary.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_full_text.h"
#include "vorna_video_paly/biz/ai/ai_section_box.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/component/image_edit_tool_item.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/tap_target.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/image_util.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

using ai::AISectionSummary;
using ai::AITaskStatus;

constexpr char kTag[] = "ai_section";
constexpr char kClickPos[] = "click_pos";
constexpr char kState[] = "state";
constexpr char kRoutine[] = "routine";
constexpr char kLarge[] = "large";
constexpr char kExpand[] = "展开";
constexpr char kCollapse[] = "收起";
constexpr char kSeekToast[] = "已定位至 ";
constexpr char kMindLoading[] = "思维导图加载中";
constexpr char kMindFailed[] = "加载失败...";
constexpr char kMindSuffix[] = "_思维导图";
constexpr char kCopyImage[] = "复制图片";
constexpr char kFullScreen[] = "全屏查看";
constexpr char kDownload[] = "下载";

const QColor kBright = look::kTextStrong;
const QColor kDim = look::kTextDim;
const QColor kAccent = look::kAccentAi;
const QColor kCard = look::kVeilCard;
const QColor kThinLine = look::kVeilLine;

QImage icon(const char* name, int size, QColor tint) {
  return ImageWidget(size, size, ai_views::kAssets + name, tint).render();
}

void report(const Stat& stat, JsonMap extra = {}) {
  JsonMap args = videoManager().statBizArgs();
  for (auto& [key, value] : extra) args[key] = std::move(value);
  videoStat().report(stat, std::move(args));
}

// Runs a toast and logs a failure (no display context) instead of raising it.
QCoro::Task<> showToast(QString text) {
  try {
    QCoro::Task<> toast = Toast::toast(text);
    co_await std::move(toast);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("toast: ") + e.what(), kTag, false);
  }
}

// The lines of `text` at `width`: at most `maxLines` (0 for all), the last
// one cut with an ellipsis when text remains.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (maxLines > 0 && lines.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart());
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

// The video's file title followed by "_思维导图".
QString mindImageName() {
  return QString::fromStdString(store().state().video.fileTitle()) + QString::fromUtf8(kMindSuffix);
}

}  // namespace

namespace internal {

// --- Tabs --------------------------------------------------------------------

// The tab bar of the chapter block: two labels with a thin separator; the
// selected one bright with a short bar below it, the other dimmed.
class SectionTabBar : public QWidget {
 public:
  static constexpr int kGap = 12;
  static constexpr int kBarWidth = 16;

  explicit SectionTabBar(std::function<void(const QString&)> onTap) {
    for (const char* label :
         {UIVideoAISectionSummary::kSectionTab, UIVideoAISectionSummary::kMindTab}) {
      const QString text = QString::fromUtf8(label);
      auto* tab = new TapTarget<QWidget>([onTap, text] { onTap(text); }, this);
      tab->setObjectName(text);
      m_tabs.push_back(tab);
    }
    setFont(look::font(15, QFont::Medium));
    place();
  }

  QWidget* tab(const QString& label) const {
    for (QWidget* tab : m_tabs)
      if (tab->objectName() == label) return tab;
    return nullptr;
  }
  void setSelected(const QString& label) {
    m_selected = label;
    update();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
      const QRect area = m_tabs[i]->geometry();
      const bool selected = m_tabs[i]->objectName() == m_selected;
      painter.setPen(selected ? kBright : kDim);
      painter.drawText(area, Qt::AlignCenter, m_tabs[i]->objectName());
      if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        painter.drawRoundedRect(
            QRectF(area.center().x() - kBarWidth / 2.0, area.bottom() - 5, kBarWidth, 3), 1.5, 1.5);
      }
      if (i + 1 < m_tabs.size()) {
        const int x = area.right() + kGap;
        painter.fillRect(QRect(x, height() / 2 - 6, 1, 12), kThinLine);
      }
    }
  }

 private:
  void place() {
    const QFontMetrics metrics(font());
    int x = 0;
    for (QWidget* tab : m_tabs) {
      const int width = metrics.horizontalAdvance(tab->objectName());
      tab->setGeometry(x, 0, width, height());
      x += width + 2 * kGap + 1;
    }
  }

  std::vector<QWidget*> m_tabs;
  QString m_selected;
};

// A tap target that redraws as the pointer enters and leaves it.
class HoverTapTarget : public TapTarget<QWidget> {
 public:
  using TapTarget<QWidget>::TapTarget;
  bool hovered() const { return m_hovered; }

 protected:
  void enterEvent(QEnterEvent*) override {
    m_hovered = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    m_hovered = false;
    update();
  }

 private:
  bool m_hovered = false;
};

// "展开" with the arrow, or "收起" with the arrow turned half a turn; the
// label brightens while hovered.
class SectionFoldEntry : public HoverTapTarget {
 public:
  static constexpr int kArrow = 12;
  static constexpr int kHeight = 22;

  explicit SectionFoldEntry(std::function<void()> onTap)
      : HoverTapTarget(std::move(onTap)),
        m_arrow(icon("ai_summary_expand_arrow.svg", kArrow, kBright)) {
    setObjectName("fold");
    setFont(look::font(12));
    resize(sizeHint());
    setAccessibleName(label());
  }
  void setFold(bool fold) {
    m_fold = fold;
    setAccessibleName(label());
    update();
  }
  QString label() const { return QString::fromUtf8(m_fold ? kExpand : kCollapse); }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QString::fromUtf8(kExpand)) + kArrow + 14, kHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(hovered() ? 1.0 : 0.65);
    painter.setFont(font());
    painter.setPen(kBright);
    const int textRight = width() - 6 - kArrow - 2;
    painter.drawText(QRect(6, 0, textRight - 6, height()), Qt::AlignVCenter | Qt::AlignRight,
                     label());
    painter.translate(width() - 6 - kArrow / 2.0, height() / 2.0);
    if (!m_fold) painter.rotate(180);
    painter.drawImage(QPointF(-kArrow / 2.0, -kArrow / 2.0), m_arrow);
  }

 private:
  QImage m_arrow;
  bool m_fold = true;
};

// --- Section list --------------------------------------------------------------

// The strip under a folded list that fades the list out; it takes clicks
// and does nothing with them.
class FoldFooter : public QWidget {
 public:
  FoldFooter() {
    setObjectName("foldFooter");
    setFixedHeight(UIVideoAISectionSummary::kFooterHeight);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fade(0, 0, 0, height());
    QColor top = kCard;
    top.setAlpha(kCard.alpha() * 2);
    QColor end = kCard;
    end.setAlpha(0);
    fade.setColorAt(0, top);
    fade.setColorAt(1, end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fade);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 8), 6, 6);
  }
};

// The rows of the section list and the fold footer.
class SectionList : public QWidget {
 public:
  static constexpr int kPadding = 8;

  explicit SectionList(UISectionSummaryTile::OnFold onFold) : m_onFold(std::move(onFold)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(kPadding);
    m_footer = new FoldFooter;
    m_column->addWidget(m_footer);
    m_footer->hide();
  }

  // Shows the rows the fold rule leaves of `sections`.
  void setRows(const std::vector<AISectionSummary>& sections, bool isFold,
               const std::set<int>& expanded) {
    const int n = static_cast<int>(sections.size());
    const bool cut = n > UIVideoAISectionSummary::kFoldedRows && isFold;
    const int shown = cut ? UIVideoAISectionSummary::kFoldedRows : n;
    while (static_cast<int>(m_rows.size()) > shown) {
      delete m_rows.back();
      m_rows.pop_back();
    }
    for (int i = 0; i < shown; ++i) {
      const bool fold = !expanded.contains(i);
      if (i < static_cast<int>(m_rows.size())) {
        m_rows[i]->setInput(sections[i], fold);
        continue;
      }
      auto* row = new UISectionSummaryTile(i, sections[i], fold, m_onFold);
      m_column->insertWidget(i, row);
      m_rows.push_back(row);
    }
    m_footer->setVisible(cut);
    updateGeometry();
  }
  const std::vector<UISectionSummaryTile*>& rows() const { return m_rows; }
  QWidget* footer() const { return m_footer->isVisibleTo(this) ? m_footer : nullptr; }
  QSize sizeHint() const override {
    return {ai_views::kContentWidth, heightForWidth(ai_views::kContentWidth)};
  }

 private:
  UISectionSummaryTile::OnFold m_onFold;
  QVBoxLayout* m_column;
  std::vector<UISectionSummaryTile*> m_rows;
  FoldFooter* m_footer;
};

// --- Mind map ------------------------------------------------------------------

// A small text button on the picture, 38 × 22.
class PictureTextButton : public HoverTapTarget {
 public:
  PictureTextButton(QString text, std::function<void()> onTap, QWidget* parent)
      : HoverTapTarget(std::move(onTap), parent), m_text(std::move(text)) {
    setObjectName("download");
    setFixedSize(sizeHint());
    setFont(look::font(12));
  }
  QSize sizeHint() const override { return {38, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hovered() ? kBright : look::kVeilEdge, 1));
    painter.setBrush(look::kShadeBadge);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(kBright);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
};

MindMapView::MindMapView(ai::AISummaryXMind mind, QWidget* parent) : QWidget(parent) {
  setObjectName("mindMap");
  setFixedSize(kWidth, kHeight);
  setFont(look::font(12));
  m_failIcon = icon("video_player_tip_icon.svg", 16, kDim);
  m_copy = new ImageEditToolItem(
      QString::fromUtf8(kCopyImage), ai_views::kAssets + "courseware_copy.svg", [this] { copy(); },
      this);
  m_full = new ImageEditToolItem(
      QString::fromUtf8(kFullScreen), ai_views::kAssets + "ai_full_screen.svg",
      [this] { fullScreen(); }, this);
  m_download = new PictureTextButton(
      QString::fromUtf8(kDownload), [this] { download(); }, this);
  int x = kWidth - kToolInset;
  for (QWidget* tool : std::initializer_list<QWidget*>{m_download, m_full, m_copy}) {
    const QSize size = tool->sizeHint();
    x -= size.width();
    tool->setGeometry(x, kToolInset, size.width(), size.height());
    x -= kToolGap;
  }
  setMind(std::move(mind));
}

void MindMapView::setMind(ai::AISummaryXMind mind) {
  const bool reload = mind.previewUrl != m_mind.previewUrl || m_generation == 0;
  m_mind = std::move(mind);
  if (!reload) return;
  ++m_generation;
  m_picture = QImage();
  setPhase(Phase::loading);
  tulo::spawn(load(this, m_generation, QString::fromStdString(m_mind.previewUrl)));
}

void MindMapView::copy() {
  report(ai::AISummaryStat::clickMindmapCopy, {{kState, kRoutine}});
  tulo::spawn(ImageUtil::copyImage(QString::fromStdString(m_mind.previewUrl)));
}

void MindMapView::fullScreen() {
  report(ai::AISummaryStat::clickMindmapFullscreen);
  openPreview();
}

void MindMapView::download() {
  report(ai::AISummaryStat::clickMindmapDownload, {{kState, kRoutine}});
  ImageUtil::downloadImage(QString::fromStdString(m_mind.downloadUrl), mindImageName());
}

void MindMapView::openPreview() {
  ImagePreviewItem item;
  item.url = QString::fromStdString(m_mind.downloadUrl);
  item.previewUrl = QString::fromStdString(m_mind.previewUrl);
  item.name = mindImageName();
  ImagePreviewOptions options;
  options.onCopy = [] { report(ai::AISummaryStat::clickMindmapCopy, {{kState, kLarge}}); };
  options.onDownload = [] { report(ai::AISummaryStat::clickMindmapDownload, {{kState, kLarge}}); };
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
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                        scaled.width(), scaled.height());
    painter.drawImage(target, m_picture);
    return;
  }
  painter.fillRect(rect(), ai_views::kSectionBackground);
  if (m_phase != Phase::failed) return;
  const QString text = QString::fromUtf8(kMindFailed);
  const int textWidth = QFontMetrics(font()).horizontalAdvance(text);
  const int left = (width() - 16 - 6 - textWidth) / 2;
  painter.drawImage(QPointF(left, (height() - 16) / 2.0), m_failIcon);
  painter.setPen(kDim);
  painter.setFont(font());
  painter.drawText(QRect(left + 22, 0, textWidth + 1, height()), Qt::AlignVCenter, text);
}

QCoro::Task<> MindMapView::load(QPointer<MindMapView> self, int generation, QString url) {
  std::optional<QString> file;
  try {
    auto fetching = ImageCache::instance().getSingleFile(
        url, DioService::getCloudDriveHeaders(url.toStdString()));
    file = co_await std::move(fetching);
  } catch (const std::exception& e) {
    VnConsole::error(std::string("mind map: ") + e.what(), kTag, false);
  }
  if (!self || self->m_generation != generation) co_return;
  QImage picture = file ? QImage(*file) : QImage();
  if (picture.isNull()) {
    self->setPhase(Phase::failed);
    co_return;
  }
  self->m_picture = std::move(picture);
  self->setPhase(Phase::loaded);
}

void MindMapView::setPhase(Phase phase) {
  m_phase = phase;
  delete m_loading;
  m_loading = nullptr;
  if (m_phase == Phase::loading) {
    m_loading = new AiSectionLoading(QString::fromUtf8(kMindLoading), kHeight,
                                     ai_views::kSectionBackground, this);
    m_loading->move((kWidth - AiSectionLoading::kWidth) / 2, 0);
    m_loading->show();
    m_loading->lower();
  }
  update();
}

}  // namespace internal

// --- Block ---------------------------------------------------------------------

UIVideoAISectionSummary::UIVideoAISectionSummary(std::shared_ptr<const ai::VMSectionSummary> vm,
                                                 OnJump onJump, QWidget* parent)
    : QWidget(parent),
      m_vm(std::move(vm)),
      m_onJump(std::move(onJump)),
      m_tabs(new internal::SectionTabBar([this](const QString& label) { selectTab(label); })),
      m_header(new AiSectionHeader(m_tabs, this)),
      m_copyEntry(buildCopyButton([self = QPointer(this)] {
        if (self) self->copy();
      })),
      m_foldEntry(new internal::SectionFoldEntry([this] { toggleFold(); })),
      m_sectionBox(new SectionBox),
      m_mindBox(new SectionBox) {
  m_sectionBox->setObjectName("sectionBox");
  m_mindBox->setObjectName("mindBox");
  m_header->setButtons({m_copyEntry, m_foldEntry});
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(ai_views::kSectionInset, 0, ai_views::kSectionInset, 0);
  column->setSpacing(0);
  column->addWidget(m_sectionBox);
  column->addWidget(m_mindBox);
  m_mindBox->hide();
  rebuildHeader();
  rebuildBody();
}

UIVideoAISectionSummary::~UIVideoAISectionSummary() = default;

BlockScrollView::Block UIVideoAISectionSummary::block(std::string key) {
  return {std::move(key), m_header, this,
          [header = m_header](bool pinned, double) { header->setPinned(pinned); }};
}

void UIVideoAISectionSummary::setVm(std::shared_ptr<const ai::VMSectionSummary> vm) {
  m_vm = std::move(vm);
  rebuildHeader();
  rebuildBody();
}

bool UIVideoAISectionSummary::isSection() const {
  return m_tab == QString::fromUtf8(kSectionTab);
}

const std::vector<AISectionSummary>* UIVideoAISectionSummary::sections() const {
  return m_vm && m_vm->model ? &m_vm->model->data : nullptr;
}

void UIVideoAISectionSummary::selectTab(const QString& label) {
  if (m_onJump) m_onJump(m_isFold, true);
  m_tab = label;
  rebuildHeader();
  rebuildBody();
}

void UIVideoAISectionSummary::toggleFold() {
  m_isFold = !m_isFold;
  if (m_isFold) m_expanded.clear();
  report(ai::AISummaryStat::clickSectionMore, {{kClickPos, m_isFold ? "fold" : "unfold"}});
  rebuildHeader();
  rebuildBody();
  if (m_onJump) m_onJump(m_isFold, false);
}

std::string UIVideoAISectionSummary::copyText() const {
  std::string text;
  if (const auto* list = sections()) {
    for (const AISectionSummary& section : *list) {
      text += TimeUtil::hms(section.start / 1000) + " - " + section.headline + "\n" +
              section.summary + "\n";
    }
  }
  return text;
}

void UIVideoAISectionSummary::copy() {
  copySectionText(ai::AISummaryStat::clickSectionCopy, copyText());
}

QWidget* UIVideoAISectionSummary::header() const {
  return m_header;
}

bool UIVideoAISectionSummary::pinned() const {
  return m_header->pinned();
}

QWidget* UIVideoAISectionSummary::tabButton(const QString& label) const {
  return m_tabs->tab(label);
}

QWidget* UIVideoAISectionSummary::copyEntry() const {
  return m_copyEntry->isVisibleTo(m_header) ? m_copyEntry : nullptr;
}

QWidget* UIVideoAISectionSummary::foldEntry() const {
  return m_foldEntry->isVisibleTo(m_header) ? m_foldEntry : nullptr;
}

std::vector<UISectionSummaryTile*> UIVideoAISectionSummary::rows() const {
  return isSection() && m_list ? m_list->rows() : std::vector<UISectionSummaryTile*>();
}

QWidget* UIVideoAISectionSummary::foldFooter() const {
  return isSection() && m_list ? m_list->footer() : nullptr;
}

SectionBox* UIVideoAISectionSummary::box() const {
  return isSection() ? m_sectionBox : m_mindBox;
}

internal::MindMapView* UIVideoAISectionSummary::mindView() const {
  return isSection() ? nullptr : m_mind.data();
}

void UIVideoAISectionSummary::rebuildHeader() {
  m_tabs->setSelected(m_tab);
  const bool entries =
      isSection() && m_vm && m_vm->model && m_vm->model->status == AITaskStatus::success;
  m_copyEntry->setVisible(entries);
  m_foldEntry->setVisible(entries);
  m_foldEntry->setFold(m_isFold);
}

void UIVideoAISectionSummary::rebuildBody() {
  const bool section = isSection();
  m_sectionBox->setVisible(section);
  m_mindBox->setVisible(!section);
  if (section) {
    m_sectionBox->build(m_vm ? m_vm->model : nullptr, [this]() -> QWidget* {
      auto* list =
          new internal::SectionList([this](bool fold, int index) { onRowFold(fold, index); });
      m_list = list;
      return list;
    });
    static const std::vector<AISectionSummary> kNone;
    if (m_list) m_list->setRows(sections() ? *sections() : kNone, m_isFold, m_expanded);
  } else {
    std::shared_ptr<ai::AIMindTask> mind = m_vm ? m_vm->mind : nullptr;
    m_mindBox->build(mind, [this, mind]() -> QWidget* {
      if (mind->data.previewUrl.empty()) return nullptr;
      auto* view = new internal::MindMapView(mind->data);
      m_mind = view;
      return view;
    });
    if (m_mind && mind) m_mind->setMind(mind->data);
  }
  updateGeometry();
  update();
}

void UIVideoAISectionSummary::onRowFold(bool fold, int index) {
  if (fold) {
    m_expanded.erase(index);
  } else {
    m_expanded.insert(index);
  }
}

void UIVideoAISectionSummary::paintEvent(QPaintEvent*) {
  const SectionBox* shown = box();
  if (!shown->isVisible() || shown->height() == 0 || mindView()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ai_views::kSectionBackground);
  painter.drawRoundedRect(shown->geometry(), 8, 8);
}

// --- Row -------------------------------------------------------------------------

namespace {
constexpr int kRowPadding = 12;
constexpr int kRowTop = 14;
constexpr int kRowBottom = 14;
constexpr int kLine = 20;
constexpr int kPlayIcon = 14;
constexpr int kArrowBox = 16;
constexpr int kSummaryGap = 10;

QFont timeFont() {
  return look::font(12);
}
QFont headlineFont() {
  return look::font(14, QFont::Medium);
}
QFont summaryFont() {
  return look::font(13);
}
}  // namespace

UISectionSummaryTile::UISectionSummaryTile(int index, ai::AISectionSummary section, bool fold,
                                           OnFold onFold, QWidget* parent)
    : QWidget(parent),
      m_index(index),
      m_section(std::move(section)),
      m_fold(fold),
      m_onFold(std::move(onFold)),
      m_play(icon("ai_summary_section_item_play.svg", kPlayIcon, kDim)),
      m_playHover(icon("ai_summary_section_item_play.svg", kPlayIcon, kAccent)),
      m_arrow(icon("ai_summary_expand_arrow.svg", 12, kBright)) {
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void UISectionSummaryTile::setInput(ai::AISectionSummary section, bool fold) {
  m_section = std::move(section);
  m_fold = fold;
  updateGeometry();
  update();
}

QRect UISectionSummaryTile::timeRect() const {
  const QString time = QString::fromStdString(TimeUtil::hms(m_section.start / 1000));
  const int x = kRowPadding + kPlayIcon + 6;
  return {x, kRowTop, QFontMetrics(timeFont()).horizontalAdvance(time), kLine};
}

QRect UISectionSummaryTile::arrowRect() const {
  return {width() - kRowPadding - kArrowBox, kRowTop + (kLine - kArrowBox) / 2, kArrowBox,
          kArrowBox};
}

QStringList UISectionSummaryTile::headlineLines(int width) const {
  const QRect time = timeRect();
  const int left = time.right() + 1 + 16;  // the dash between time and headline
  const int right = width - kRowPadding - kArrowBox - 8;
  return wrapLines(QString::fromStdString(m_section.headline), headlineFont(), right - left,
                   m_fold ? 1 : 2);
}

QStringList UISectionSummaryTile::summaryLines(int width) const {
  return wrapLines(QString::fromStdString(m_section.summary), summaryFont(),
                   width - 2 * kRowPadding, 0);
}

QRect UISectionSummaryTile::summaryRect() const {
  if (m_fold) return {};
  const int titleHeight = std::max<int>(1, headlineLines(width()).size()) * kLine;
  const int top = kRowTop + titleHeight + 2 * kSummaryGap + 1;
  const int lines = std::max<int>(1, summaryLines(width()).size());
  return {kRowPadding, top, width() - 2 * kRowPadding, lines * kLine};
}

int UISectionSummaryTile::heightForWidth(int width) const {
  const int titleHeight = std::max<int>(1, headlineLines(width).size()) * kLine;
  int height = kRowTop + titleHeight + kRowBottom;
  if (!m_fold) {
    height += 2 * kSummaryGap + 1 + std::max<int>(1, summaryLines(width).size()) * kLine;
  }
  return std::max(height, kMinHeight);
}

QSize UISectionSummaryTile::sizeHint() const {
  const int width = ai_views::kContentWidth - 16;
  return {width, heightForWidth(width)};
}

void UISectionSummaryTile::toggle() {
  report(ai::AISummaryStat::clickSectionUnfold, {{kClickPos, m_fold ? "unfold" : "fold"}});
  m_fold = !m_fold;
  updateGeometry();
  update();
  if (m_onFold) m_onFold(m_fold, m_index);
}

void UISectionSummaryTile::seek(const char* clickPos) {
  const std::int64_t seconds = m_section.start / 1000;
  videoManager().seekTo(static_cast<int>(seconds), SeekFrom::docPanelSection);
  tulo::spawn(showToast(QString::fromUtf8(kSeekToast) +
                        QString::fromStdString(CommonUtil::formatDuration(seconds))));
  report(ai::AISummaryStat::clickSectionSeek, {{kClickPos, clickPos}});
}

void UISectionSummaryTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(m_hovered && !m_fold ? QPen(kAccent, 1) : Qt::NoPen);
  painter.setBrush(m_hovered ? look::kVeilHover : kCard);
  painter.drawRoundedRect(card, 6, 6);

  painter.drawImage(QPointF(kRowPadding, kRowTop + (kLine - kPlayIcon) / 2.0),
                    m_hovered ? m_playHover : m_play);
  const QRect time = timeRect();
  painter.setFont(timeFont());
  painter.setPen(m_hovered ? kAccent : kDim);
  painter.drawText(time, Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromStdString(TimeUtil::hms(m_section.start / 1000)));
  painter.setPen(kDim);
  painter.drawText(QRect(time.right() + 1, kRowTop, 16, kLine), Qt::AlignCenter, "-");

  painter.setFont(headlineFont());
  painter.setPen(kBright);
  const QStringList headline = headlineLines(width());
  const int left = time.right() + 1 + 16;
  for (int i = 0; i < headline.size(); ++i) {
    painter.drawText(QRect(left, kRowTop + i * kLine, width() - left, kLine),
                     Qt::AlignVCenter | Qt::AlignLeft, headline[i]);
  }

  const QRect arrow = arrowRect();
  if (m_arrowHovered) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(look::kVeilTrack);
    painter.drawRoundedRect(arrow, 4, 4);
  }
  painter.save();
  painter.translate(QRectF(arrow).center());
  if (!m_fold) painter.rotate(180);
  painter.drawImage(QPointF(-6, -6), m_arrow);
  painter.restore();

  if (m_fold) return;
  const QRect summary = summaryRect();
  painter.fillRect(QRect(kRowPadding, summary.top() - kSummaryGap - 1, summary.width(), 1),
                   kThinLine);
  painter.setFont(summaryFont());
  painter.setPen(look::kTextMuted);
  const QStringList lines = summaryLines(width());
  for (int i = 0; i < lines.size(); ++i) {
    painter.drawText(QRect(summary.left(), summary.top() + i * kLine, summary.width(), kLine),
                     Qt::AlignVCenter | Qt::AlignLeft, lines[i]);
  }
}

void UISectionSummaryTile::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  m_arrowHovered = arrowRect().contains(event->position().toPoint());
  update();
}

void UISectionSummaryTile::leaveEvent(QEvent*) {
  m_hovered = false;
  m_arrowHovered = false;
  update();
}

void UISectionSummaryTile::mouseMoveEvent(QMouseEvent* event) {
  const bool over = arrowRect().contains(event->position().toPoint());
  if (over == m_arrowHovered) return;
  m_arrowHovered = over;
  update();
}

void UISectionSummaryTile::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void UISectionSummaryTile::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() != Qt::LeftButton || !rect().contains(at)) return;
  if (arrowRect().contains(at)) {
    toggle();
  } else if (timeRect().contains(at)) {
    seek("time");
  } else if (summaryRect().contains(at)) {
    seek("content");
  } else {
    seek("all");
  }
}

}  // namespace vorna
