/*
 * Renders the AI summary slice of the store as a tab, showing one status view at a time. The
 * result view lives as long as the page, while the other views are built on entry and dropped on
 * leaving. One store subscription drives showStatus; three more pass view models to the sync
 * methods, which ignore them until the result is shown. On success showResult reads the models
 * from the store itself, so status and models may arrive in either order. Submit and retry clicks
 * only dispatch thunks, and the view follows once the slice changes.
 */
#include "vorna_video_paly/biz/ai/video_ai_summary_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QScrollBar>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_full_text.h"
#include "vorna_video_paly/biz/ai/ai_section_summary.h"
#include "vorna_video_paly/biz/ai/ai_section_views.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/courseware_panel.h"
#include "vorna_video_paly/component/block_scroll/block_scroll_view.h"
#include "vorna_video_paly/component/feedback_panel.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

using ai::AIPageErr;
using ai::AIPageErrCode;
using ai::AISummaryPageStatus;
using ai::AISummaryStat;

constexpr char kLoading[] = "加载中";
constexpr char kGenerating[] = "AI总结生成中，预计需要5-20分钟";
constexpr char kNotSupport[] = "当前视频暂不支持生成总结";
constexpr char kSubmitTitle[] = "视频智能总结";
constexpr char kSubmitText[] = "可为你生成视频全文摘要、\n分段总结、文稿原文";
constexpr char kAgreePrefix[] = "我已阅读并同意";
constexpr char kAgreeFirst[] = "请先阅读并同意《Melvo网盘AI服务协议》";
constexpr char kSubmit[] = "立即生成";
constexpr char kRequirement[] = "系统要求：Win10及以上，MacOS12及以上";
constexpr char kPageRetry[] = "立即重试";
constexpr char kFeedback[] = "效果反馈";
constexpr char kFeedbackTitle[] = "请选择需要反馈的文稿问题";
// Used both as the dialog's choices and, for the chosen ones, as the text sent in the feedback
// report.
constexpr const char* kFeedbackOptions[] = {"无法生成",     "全文摘要不准", "分段总结不准",
                                            "思维导图不准", "文稿原文不准", "语言类型不对",
                                            "内容侵权违规"};
constexpr char kErrorType[] = "error_type";
constexpr char kState[] = "state";
constexpr char kFeedbackContent[] = "feedback_content";
constexpr int kSubmitBottom = 40;
constexpr int kGeneratingBottom = 48;
constexpr double kFeedbackWidth = 338;
constexpr double kFeedbackBottom = 48;

const QString kFirstUse = ai_views::kAssets + "ai_summary_first_use.png";
const QString kGeneratingGif = ai_views::kAssets + "video_palyer_ai_generating.gif";
const QString kNotSupportPicture = ai_views::kAssets + "ai_summary_not_support.png";
const QString kNetworkPicture = ai_views::kAssets + "video_palyer_ai_network_err.png";
const QString kFeedbackIcon = ai_views::kAssets + "video_player_feedback.svg";

// An entry of `extra` replaces a statistic argument of the current video that has the same key.
void report(const Stat& stat, JsonMap extra = {}) {
  JsonMap args = videoQueries().statBizArgs();
  for (auto& [key, value] : extra) args[key] = std::move(value);
  videoStat().report(stat, std::move(args));
}

// Starts the thunk without waiting for it; the page learns the outcome only through its store
// subscriptions.
void dispatch(Thunk thunk) {
  tulo::spawn(store().dispatch(std::move(thunk)));
}

QLabel* pageLabel(const QString& text, int pixelSize, const QColor& ink, QWidget* parent,
                  bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setFont(look::font(pixelSize, bold ? QFont::DemiBold : QFont::Normal));
  label->setAlignment(Qt::AlignHCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ink);
  label->setPalette(palette);
  return label;
}

// A column centred in the view; closeColumn ends it with `bottom` px of
// space under its content.
QVBoxLayout* centredColumn(QWidget* view) {
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addStretch(1);
  return column;
}

// The two equal stretches share the spare height, so the spacing lifts the content by half its
// size: a `bottom` of 40 puts it 20 px above the true centre.
void closeColumn(QVBoxLayout* column, int bottom) {
  column->addSpacing(bottom);
  column->addStretch(1);
}

// The status can be `err` while the slice holds no error; the default one is then shown and
// reported.
AIPageErr shownError() {
  const std::optional<AIPageErr>& err = store().state().aiSummary->pageErr;
  return err ? *err : AIPageErr::defaultErr();
}

// Gives 1 for a network error and 2 for the other codes; 0 is what considerExposure sends for an
// unsupported video.
int errorTypeOf(const AIPageErr& err) {
  return err.code == AIPageErrCode::networkErr ? 1 : 2;
}

// A block body that only takes room.
QWidget* spacer(int height) {
  auto* space = new QWidget;
  space->setFixedHeight(height);
  space->setAttribute(Qt::WA_TransparentForMouseEvents);
  return space;
}

}  // namespace

// The result view, scroll view and feedback button come first, because the callbacks registered
// below and the closing showStatus use them.
VideoAiSummaryPage::VideoAiSummaryPage(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoAiSummaryPage");
  m_result = new QWidget(this);
  m_result->setObjectName("AiSummaryResultView");
  m_result->hide();
  m_scroll = new BlockScrollView(m_result);
  m_feedback = new AiSummaryFloatButton([this] { openFeedback(); }, kFeedbackIcon,
                                        QString::fromUtf8(kFeedback), this, m_result);

  report(AISummaryStat::expoPanel);
  m_scrollListener = m_scroll->addOffsetListener([this] { onScroll(); });
  dispatch(ai::ClickAISummayTabAction());
  videoObservers().addObserver(this);

  auto& container = store().container();
  // Each subscription selects a single field, so a new transcript, for example, reaches
  // syncTranscript without rebuilding the status view or touching the other blocks.
  m_statusSubscription = container.connect<AISummaryPageStatus>(
      [](const AppState& state) { return state.aiSummary->pageStatus; },
      [this](const AISummaryPageStatus& status) { showStatus(status); });
  m_abstractSubscription = container.connect<std::shared_ptr<const ai::VMFullTextAbstract>>(
      [](const AppState& state) { return state.aiSummary->fullTextAbstract; },
      [this](const std::shared_ptr<const ai::VMFullTextAbstract>& vm) { syncAbstract(vm); });
  m_sectionSubscription = container.connect<std::shared_ptr<const ai::VMSectionSummary>>(
      [](const AppState& state) { return state.aiSummary->sectionSummary; },
      [this](const std::shared_ptr<const ai::VMSectionSummary>& vm) { syncSection(vm); });
  m_transcriptSubscription = container.connect<std::shared_ptr<const ai::VMFullText>>(
      [](const AppState& state) { return state.aiSummary->fullText; },
      [this](const std::shared_ptr<const ai::VMFullText>& vm) { syncTranscript(vm); });
  // Reads the slice directly, so a status set before the subscriptions existed is not lost, and
  // m_view is non-null from here on.
  showStatus(store().state().aiSummary->pageStatus);
}

// The callbacks hold a bare `this`, so they are detached before anything is torn down. The scroll
// view is still alive here, since child widgets are deleted later by the QWidget destructor.
VideoAiSummaryPage::~VideoAiSummaryPage() {
  m_statusSubscription.reset();
  m_abstractSubscription.reset();
  m_sectionSubscription.reset();
  m_transcriptSubscription.reset();
  m_scroll->removeOffsetListener(m_scrollListener);
  videoObservers().removeObserver(this);
}

int VideoAiSummaryPage::blockBuilds(ResultBlock block) const {
  return m_builds[static_cast<int>(block)];
}

// Empty for the idle, loading, submit and result views, which set no message label.
QString VideoAiSummaryPage::messageText() const {
  return m_message ? m_message->text() : QString();
}

// In `success` this leaves the blocks alone, because showResult returns early when the result is
// already shown. No exposure is reported again either.
void VideoAiSummaryPage::rebuild() {
  showStatus(m_shown);
}

// ---- status views -----------------------------------------------------------

void VideoAiSummaryPage::considerExposure(AISummaryPageStatus status) {
  // Only a change of status counts: rebuilding the error view reports nothing, while err,
  // dataRequesting, err reports the error twice because the status between them is remembered too.
  if (m_exposedFor == status) return;
  m_exposedFor = status;
  switch (status) {
    case AISummaryPageStatus::notSupport:
      report(AISummaryStat::expoError, {{kErrorType, 0}});
      break;
    case AISummaryPageStatus::notSubmit:
      report(AISummaryStat::expoGeneration);
      break;
    case AISummaryPageStatus::err:
      report(AISummaryStat::expoError, {{kErrorType, errorTypeOf(shownError())}});
      break;
    default:
      break;
  }
}

void VideoAiSummaryPage::showStatus(AISummaryPageStatus status) {
  m_shown = status;
  // These point into the outgoing view, so they are cleared before it is deleted; the builders set
  // again only the parts they create.
  m_submit = nullptr;
  m_check = nullptr;
  m_link = nullptr;
  m_retry = nullptr;
  m_message = nullptr;
  m_errorPicture.clear();
  if (m_view && m_view != m_result) {
    // Deleted later: the click that changed the status may run in it.
    m_view->hide();
    m_view->deleteLater();
  }
  m_view = nullptr;
  // Counts every pass, including `success`, where the existing result view is reused.
  ++m_pageBuilds;
  switch (status) {
    case AISummaryPageStatus::idle:
      // An empty widget rather than null, because the lines after the switch use m_view
      // unconditionally.
      m_view = new QWidget(this);
      m_view->setObjectName("AiSummaryEmpty");
      break;
    case AISummaryPageStatus::dataRequesting:
      m_view = buildLoadingRow();
      break;
    case AISummaryPageStatus::generating:
      m_view = buildLoadingWidget();
      break;
    case AISummaryPageStatus::notSupport:
      m_view = buildNotSupportWidget();
      break;
    case AISummaryPageStatus::notSubmit:
      m_view = buildSubmitWidget();
      break;
    case AISummaryPageStatus::err:
      m_view = buildErrWidget();
      break;
    case AISummaryPageStatus::success:
      m_view = m_result;
      break;
  }
  considerExposure(status);
  // Fills or empties the result before the new view appears; for other statuses this is also what
  // hides m_result.
  showResult(status == AISummaryPageStatus::success);
  // A view built after the page got its size receives no resizeEvent from it, so it is sized here.
  // Qt also keeps a child added to a visible parent hidden until show() is called.
  m_view->setGeometry(rect());
  m_view->show();
}

// The only stretch is below the row, which keeps it at the top instead of centred like the other
// views.
QWidget* VideoAiSummaryPage::buildLoadingRow() {
  auto* view = new QWidget(this);
  view->setObjectName("AiSummaryLoadingRow");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new AiSectionLoading(QString::fromUtf8(kLoading), kLoadingHeight,
                                         QColor(Qt::transparent), view),
                    0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

QWidget* VideoAiSummaryPage::buildLoadingWidget() {
  auto* view = new QWidget(this);
  view->setObjectName("AiSummaryGenerating");
  auto* column = centredColumn(view);
  auto* picture = new QLabel(view);
  picture->setObjectName("AiSummaryGeneratingPicture");
  picture->setFixedSize(144, 108);
  // QLabel does not take ownership of a movie, so the label is made its parent and the animation
  // ends with the view.
  auto* movie = new QMovie(kGeneratingGif, QByteArray(), picture);
  movie->setScaledSize(QSize(144, 108));
  picture->setMovie(movie);
  movie->start();
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addSpacing(38);
  m_message = pageLabel(QString::fromUtf8(kGenerating), 13, look::kTextGuide, view);
  column->addWidget(m_message);
  closeColumn(column, kGeneratingBottom);
  return view;
}

QWidget* VideoAiSummaryPage::buildNotSupportWidget() {
  auto* view = new QWidget(this);
  view->setObjectName("AiSummaryNotSupport");
  auto* column = centredColumn(view);
  column->addWidget(new ImageWidget(144, 144, kNotSupportPicture, std::nullopt, view), 0,
                    Qt::AlignHCenter);
  column->addSpacing(8);
  m_message = pageLabel(QString::fromUtf8(kNotSupport), 13, look::kTextGuide, view);
  column->addWidget(m_message);
  closeColumn(column, 0);
  return view;
}

// The agreement row is built only without a stored grant; otherwise m_check and m_link stay null.
// The grant is read once here, and a later change of it alone does not rebuild the view.
QWidget* VideoAiSummaryPage::buildSubmitWidget() {
  auto* view = new QWidget(this);
  view->setObjectName("AiSummarySubmit");
  auto* column = centredColumn(view);
  column->addWidget(pageLabel(QString::fromUtf8(kSubmitTitle), 16, look::kTextTitle, view, true));
  column->addSpacing(8);
  column->addWidget(pageLabel(QString::fromUtf8(kSubmitText), 12, look::kTextGuide, view));
  column->addSpacing(16);
  column->addWidget(new ImageWidget(228, 198, kFirstUse, std::nullopt, view), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  if (!store().state().aiSummary->grantStatus) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addStretch(1);
    m_check = new course::AgreementCheck(view);
    m_check->setObjectName("AiAgreementCheck");
    row->addWidget(m_check);
    row->addSpacing(8);
    row->addWidget(pageLabel(QString::fromUtf8(kAgreePrefix), 12, look::kTextGuide, view));
    auto* link = new course::ProtocolLink(m_linkHovered, view);
    link->setObjectName("AiProtocolLink");
    m_link = link;
    row->addWidget(link);
    row->addStretch(1);
    column->addLayout(row);
    column->addSpacing(12);
  }
  m_submit = new course::PanelButton(
      QString::fromUtf8(kSubmit), {240, 50}, true, [this] { onSubmit(); }, view);
  column->addWidget(m_submit, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  column->addWidget(pageLabel(QString::fromUtf8(kRequirement), 11, look::kTextSmall, view));
  closeColumn(column, kSubmitBottom);
  return view;
}

// Reads the grant again at click time. State 0 means it is stored in the slice, 1 that only the UI
// flag says agreed, and 2 neither. State 2 shows the toast and submits nothing.
void VideoAiSummaryPage::onSubmit() {
  int state = 2;
  if (store().state().aiSummary->grantStatus) {
    state = 0;
  } else if (UiState::isAiProtocolAgreed().value()) {
    state = 1;
  }
  if (state == 2) {
    tulo::spawn(Toast::showText(QString::fromUtf8(kAgreeFirst)));
  } else {
    dispatch(ai::SubmitDocAction());
  }
  // Sent for refused clicks as well, so `state` tells them apart.
  report(AISummaryStat::clickGeneration, {{kState, state}});
}

QWidget* VideoAiSummaryPage::buildErrWidget() {
  auto* view = new QWidget(this);
  view->setObjectName("AiSummaryError");
  // A copy, so the picture, text, retry button and reported type of this view all come from the
  // same error even if the slice changes later.
  const AIPageErr err = shownError();
  const int errorType = errorTypeOf(err);
  auto* column = centredColumn(view);
  m_errorPicture = err.code == AIPageErrCode::networkErr ? kNetworkPicture : kNotSupportPicture;
  column->addWidget(new ImageWidget(144, 144, m_errorPicture, std::nullopt, view), 0,
                    Qt::AlignHCenter);
  column->addSpacing(8);
  m_message = pageLabel(QString::fromStdString(err.msg), 13, look::kTextGuide, view);
  m_message->setWordWrap(true);
  column->addWidget(m_message);
  // Without retry m_retry stays null and the view offers no action, as for an error made by
  // AIPageErr::bizErr from a non-empty message.
  if (err.retry) {
    column->addSpacing(20);
    m_retry = new course::PanelButton(
        QString::fromUtf8(kPageRetry), {100, 40}, false, [this, errorType] { onRetry(errorType); },
        view);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
  }
  closeColumn(column, 0);
  return view;
}

// `errorType` was captured when the view was built, so the click reports the error the user saw
// rather than the slice's current one.
void VideoAiSummaryPage::onRetry(int errorType) {
  report(AISummaryStat::clickError, {{kErrorType, errorType}});
  dispatch(ai::checkAISummaryEntry());
}

// ---- result -------------------------------------------------------------------

void VideoAiSummaryPage::showResult(bool shown) {
  // Moving between two statuses other than `success` ends here, as does rebuilding the result.
  if (shown == m_resultShown) return;
  // Must be set before the sync calls below, which return at once while it is false.
  m_resultShown = shown;
  if (!shown) {
    // The blocks start afresh when the result shows again.
    m_result->hide();
    removeResultBlocks();
    return;
  }
  const ai::VideoAISummaryPageState& slice = *store().state().aiSummary;
  // A null model simply adds no block; the subscriptions can bring it in later at its proper
  // place.
  syncAbstract(slice.fullTextAbstract);
  syncSection(slice.sectionSummary);
  syncTranscript(slice.fullText);
  auto* tips = new QWidget;
  auto* tipsColumn = new QVBoxLayout(tips);
  tipsColumn->setContentsMargins(ai_views::kSectionInset, ai_views::kSectionInset,
                                 ai_views::kSectionInset, ai_views::kSectionInset);
  tipsColumn->addWidget(new VideoAITips(tips));
  // The disclaimer and end space go in after the synced blocks. A block arriving later is inserted
  // at index 0 to 2, ahead of these two.
  m_scroll->addBlock({kTipsBlock, nullptr, tips, {}});
  m_scroll->addBlock({kEndBlock, nullptr, spacer(kEndSpace), {}});
  m_endBlocks = true;
  placeFloatControls();
}

void VideoAiSummaryPage::removeResultBlocks() {
  // Covers every key, including those of blocks that were not added because their model was
  // absent.
  for (const char* key : {kAbstractKey, kSectionKey, kTranscriptBlock, kTipsBlock, kEndBlock})
    m_scroll->removeBlock(key);
  // With these null, the next sync builds new blocks instead of calling setVm on removed ones.
  m_abstract = nullptr;
  m_section = nullptr;
  m_transcript = nullptr;
  m_endBlocks = false;
  // The next result starts at the top; an offset of 0 also fails onScroll's test for the float
  // panel.
  m_scroll->jumpTo(0);
}

// Counts the blocks present ahead of this one. The transcript gets 2 after both others, 1 after
// just one of them and 0 alone; the abstract always gets 0.
int VideoAiSummaryPage::insertIndex(ResultBlock block) const {
  int index = 0;
  if (block != ResultBlock::abstract && m_abstract) ++index;
  if (block == ResultBlock::transcript && m_section) ++index;
  return index;
}

// A null model removes the block, a new one updates it in place, and a first one creates it.
void VideoAiSummaryPage::syncAbstract(std::shared_ptr<const ai::VMFullTextAbstract> vm) {
  if (!m_resultShown) return;
  if (!vm) {
    if (m_abstract) m_scroll->removeBlock(kAbstractKey);
    // insertIndex and the test below take a non-null pointer to mean the block is present, so it
    // is cleared with the removal.
    m_abstract = nullptr;
    return;
  }
  // The same model reaches here twice when it came with the status.
  if (m_abstract && vm.get() == m_shownVm[static_cast<int>(ResultBlock::abstract)]) return;
  // Recorded before `vm` is moved from. The address is only compared, never dereferenced, and it
  // outlasts a removal, which is why the test above also asks for an existing block.
  m_shownVm[static_cast<int>(ResultBlock::abstract)] = vm.get();
  ++m_builds[static_cast<int>(ResultBlock::abstract)];
  if (m_abstract) {
    m_abstract->setVm(std::move(vm));
    return;
  }
  m_abstract = new UIVideoAIFullTextAbstract(std::move(vm));
  m_scroll->addBlock(m_abstract->block(kAbstractKey), insertIndex(ResultBlock::abstract));
}

void VideoAiSummaryPage::syncSection(std::shared_ptr<const ai::VMSectionSummary> vm) {
  if (!m_resultShown) return;
  if (!vm) {
    if (m_section) m_scroll->removeBlock(kSectionKey);
    // The transcript needs no move when the chapters go; a later insert finds its index from the
    // pointers that remain.
    m_section = nullptr;
    return;
  }
  // The same model reaches here twice when it came with the status.
  if (m_section && vm.get() == m_shownVm[static_cast<int>(ResultBlock::section)]) return;
  m_shownVm[static_cast<int>(ResultBlock::section)] = vm.get();
  ++m_builds[static_cast<int>(ResultBlock::section)];
  // Keeping the widget preserves its place in the scroll view, so only the first model needs
  // insertIndex.
  if (m_section) {
    m_section->setVm(std::move(vm));
    return;
  }
  // The block's fold and tab changes move its top edge to the viewport top.
  m_section = new UIVideoAISectionSummary(std::move(vm),
                                          [this](bool, bool) { m_scroll->jumpToKey(kSectionKey); });
  m_scroll->addBlock(m_section->block(kSectionKey), insertIndex(ResultBlock::section));
}

void VideoAiSummaryPage::syncTranscript(std::shared_ptr<const ai::VMFullText> vm) {
  if (!m_resultShown) return;
  if (!vm) {
    if (m_transcript) m_scroll->removeBlock(kTranscriptBlock);
    m_transcript = nullptr;
    return;
  }
  // The same model reaches here twice when it came with the status.
  if (m_transcript && vm.get() == m_shownVm[static_cast<int>(ResultBlock::transcript)]) return;
  m_shownVm[static_cast<int>(ResultBlock::transcript)] = vm.get();
  ++m_builds[static_cast<int>(ResultBlock::transcript)];
  if (m_transcript) {
    m_transcript->setVm(std::move(vm));
    return;
  }
  // onWillSeekPos and onFloatEvent build a DocPanelKey from the same string to address this
  // transcript. The pin callback holds its own copy and does not need the page.
  const DocPanelKey docPanel{kDocPanelKey};
  m_transcript = new UIVideoAIFullText(
      std::move(vm), m_scroll,
      [docPanel](bool pinned, double offset) { docPanel.setIsPin(pinned, offset); }, docPanel);
  m_scroll->addBlock(m_transcript->block(kTranscriptBlock), insertIndex(ResultBlock::transcript));
}

void VideoAiSummaryPage::onScroll() {
  // Strictly more than one viewport: at a height of 600 an offset of 600 gives false and 601 gives
  // true.
  const bool flag = m_scroll->scrollOffset() > m_scroll->viewport()->height();
  // The panel is created or dropped only when the limit is crossed, not on each scroll step.
  if (flag == m_floatPanelFlag) return;
  m_floatPanelFlag = flag;
  if (flag) {
    m_floatPanel = new AiSummaryFloatPanel([this](DocFloatEvent event) { onFloatEvent(event); },
                                           this, m_result);
    placeFloatControls();
    m_floatPanel->show();
  } else if (m_floatPanel) {
    // Deleted later: its own click may have scrolled the view back.
    m_floatPanel->hide();
    m_floatPanel->deleteLater();
    m_floatPanel = nullptr;
  }
}

// Both controls share one top edge. In a result 354 px wide the feedback button ends at x = 338
// and the float panel at x = 298. Raising them keeps them above the scroll view.
void VideoAiSummaryPage::placeFloatControls() {
  const int size = AiSummaryFloatButton::kSize;
  const int top = m_result->height() - kFloatBottom - size;
  m_feedback->move(m_result->width() - kFeedbackRight - size, top);
  m_feedback->raise();
  if (m_floatPanel) {
    m_floatPanel->move(m_result->width() - kFloatPanelRight - m_floatPanel->width(), top);
    m_floatPanel->raise();
  }
}

void VideoAiSummaryPage::onFloatEvent(DocFloatEvent event) {
  switch (event) {
    case DocFloatEvent::backTop:
      // Without an abstract block there is nothing to jump to, but the click is still reported.
      if (m_scroll->blockTop(kAbstractKey)) m_scroll->jumpToKey(kAbstractKey);
      report(AISummaryStat::clickTop);
      break;
    case DocFloatEvent::backPlay:
      report(AISummaryStat::clickPlaying);
      DocPanelKey(kDocPanelKey).scrollToPlayPos();
      break;
  }
}

void VideoAiSummaryPage::openFeedback() {
  report(AISummaryStat::expoFeedback);
  FeedbackPanel::Options options;
  options.title = QString::fromUtf8(kFeedbackTitle);
  options.width = kFeedbackWidth;
  options.bottom = kFeedbackBottom;
  // While a sub panel is open, the dialog is given its 354 px as right offset.
  options.right =
      store().state().window.subPanelState != SubPanelState::none ? kNoteSubPanelWidth : 0;
  for (const char* option : kFeedbackOptions) options.options << QString::fromUtf8(option);
  // Captures nothing, so a submit does not depend on this page. The choices are sent as one
  // comma-joined string, in the form "无法生成,全文摘要不准".
  options.onSubmit = [](const QStringList& selected) {
    report(AISummaryStat::clickFeedbackSubmit,
           {{kFeedbackContent, selected.join(",").toStdString()}});
  };
  tulo::spawn(FeedbackPanel::show(this, std::move(options)));
}

// The target position is not used; the transcript is asked to go to the play position. Seeks from
// docPanelSection are left out, and one without a source does scroll.
void VideoAiSummaryPage::onWillSeekPos(int, std::optional<SeekFrom> from) {
  if (from == SeekFrom::docPanelSection) return;
  DocPanelKey(kDocPanelKey).scrollToPlayPos();
}

void VideoAiSummaryPage::resizeEvent(QResizeEvent*) {
  // Null until the constructor's first showStatus.
  if (m_view) m_view->setGeometry(rect());
  // Sized even while hidden, so the result has the right geometry when `success` comes.
  // placeFloatControls reads this size and therefore runs last.
  m_result->setGeometry(rect());
  m_scroll->setGeometry(m_result->rect());
  placeFloatControls();
}

}  // namespace vorna
