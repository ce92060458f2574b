#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/ai/ai_summary_float_panel.h"
#include "vorna_video_paly/biz/ai/ai_summary_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"

class QLabel;

namespace vorna {

struct AppState;
class BlockScrollView;
class UIVideoAIFullText;
class UIVideoAIFullTextAbstract;
class UIVideoAISectionSummary;

namespace course {
class AgreementCheck;
class PanelButton;
}  // namespace course

// The AI tab of the side panel. It shows one view for the AI summary
// slice's page status (loading row, generating, not supported, submit with
// the agreement check, error with retry, or the result), rebuilding only when
// the status changes. The result is one block scroll view with the abstract,
// the chapters, the transcript and the disclaimer, each block following only
// its own view model, with the feedback button and, once scrolled past one
// viewport, the float panel over it. The page lives while the side panel
// keeps it, so its scroll offset and the blocks' state survive a tab switch.
// It starts the entry flow when created and keeps the transcript in step
// with seeks made elsewhere. UI event loop only.
class VideoAiSummaryPage : public QWidget, public VideoManagerEventObserver {
 public:
  // The result's blocks that follow a view model.
  enum class ResultBlock { abstract, section, transcript };

  static constexpr char kAbstractKey[] = "fulltextKey";
  static constexpr char kSectionKey[] = "sectionKey";
  static constexpr char kDocPanelKey[] = "docPanelKey";
  static constexpr char kTranscriptBlock[] = "transcriptKey";
  static constexpr char kTipsBlock[] = "tipsKey";
  static constexpr char kEndBlock[] = "endSpaceKey";
  static constexpr int kLoadingHeight = 45;
  static constexpr int kEndSpace = 68;
  static constexpr int kFeedbackRight = 16;
  static constexpr int kFloatPanelRight = 56;
  static constexpr int kFloatBottom = 12;
  static constexpr int kNoteSubPanelWidth = 354;

  explicit VideoAiSummaryPage(QWidget* parent = nullptr);
  ~VideoAiSummaryPage() override;

  // The status whose view is shown.
  ai::AISummaryPageStatus shownStatus() const { return m_shown; }
  // The view of the shown status (the result view in `success`).
  QWidget* view() const { return m_view; }
  // How many times a status view was built.
  int pageBuilds() const { return m_pageBuilds; }
  // How many times a result block was built or given a new view model.
  int blockBuilds(ResultBlock block) const;
  // Builds the view of the shown status again (as a new status would).
  void rebuild();

  BlockScrollView* scrollController() const { return m_scroll; }
  bool floatPanelFlag() const { return m_floatPanelFlag; }
  AiSummaryFloatPanel* floatPanel() const { return m_floatPanel; }
  AiSummaryFloatButton* feedbackButton() const { return m_feedback; }
  UIVideoAIFullTextAbstract* abstractBlock() const { return m_abstract; }
  UIVideoAIFullText* transcriptBlock() const { return m_transcript; }
  UIVideoAISectionSummary* sectionBlock() const { return m_section; }

  // Parts of the submit and error views; null while not shown.
  course::PanelButton* submitButton() const { return m_submit; }
  course::AgreementCheck* agreementCheck() const { return m_check; }
  QWidget* protocolLink() const { return m_link; }
  bool linkHovered() const { return m_linkHovered; }
  course::PanelButton* retryButton() const { return m_retry; }
  // The text under the picture of the error, not-supported and generating
  // views.
  QString messageText() const;
  // The picture of the error view.
  QString errorPicture() const { return m_errorPicture; }

  // What the float panel's buttons ask for.
  void onFloatEvent(DocFloatEvent event);
  // The feedback button: the exposure, then the feedback dialog.
  void openFeedback();

  void onWillSeekPos(int position, std::optional<SeekFrom> from) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showStatus(ai::AISummaryPageStatus status);
  void considerExposure(ai::AISummaryPageStatus status);
  QWidget* buildLoadingRow();
  QWidget* buildLoadingWidget();
  QWidget* buildNotSupportWidget();
  QWidget* buildSubmitWidget();
  QWidget* buildErrWidget();
  void onSubmit();
  void onRetry(int errorType);

  void showResult(bool shown);
  void placeFloatControls();
  void onScroll();
  void syncAbstract(std::shared_ptr<const ai::VMFullTextAbstract> vm);
  void syncSection(std::shared_ptr<const ai::VMSectionSummary> vm);
  void syncTranscript(std::shared_ptr<const ai::VMFullText> vm);
  // Where a block goes: after every shown block that comes before it.
  int insertIndex(ResultBlock block) const;
  void removeResultBlocks();

  ai::AISummaryPageStatus m_shown = ai::AISummaryPageStatus::idle;
  std::optional<ai::AISummaryPageStatus> m_exposedFor;
  QWidget* m_view = nullptr;
  QWidget* m_result = nullptr;
  BlockScrollView* m_scroll = nullptr;
  int m_scrollListener = -1;
  bool m_floatPanelFlag = false;
  bool m_resultShown = false;
  AiSummaryFloatButton* m_feedback = nullptr;
  AiSummaryFloatPanel* m_floatPanel = nullptr;
  UIVideoAIFullTextAbstract* m_abstract = nullptr;
  UIVideoAISectionSummary* m_section = nullptr;
  UIVideoAIFullText* m_transcript = nullptr;
  bool m_endBlocks = false;
  int m_builds[3] = {0, 0, 0};
  // The view model each shown block was built with.
  const void* m_shownVm[3] = {nullptr, nullptr, nullptr};
  int m_pageBuilds = 0;

  course::PanelButton* m_submit = nullptr;
  course::AgreementCheck* m_check = nullptr;
  QWidget* m_link = nullptr;
  bool m_linkHovered = false;
  course::PanelButton* m_retry = nullptr;
  QLabel* m_message = nullptr;
  QString m_errorPicture;

  StateContainer<AppState>::Subscription m_statusSubscription;
  StateContainer<AppState>::Subscription m_abstractSubscription;
  StateContainer<AppState>::Subscription m_sectionSubscription;
  StateContainer<AppState>::Subscription m_transcriptSubscription;
};

}  // namespace vorna
