#pragma once

#include <QPointer>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class BlockScrollView;
class DocPanel;

// The paragraph of the transcript that holds `ms`: the first, in order, whose
// first word starts at or before it and whose last word ends at or after it.
// Paragraphs without words are skipped. None when no paragraph holds it.
const ai::AIFullTextParagraph* getBlockAtTime(const ai::AIFullText* transcript, std::int64_t ms);
// The first word of the paragraph with start <= ms <= end; none otherwise.
const ai::AIFullTextParagraphWord* getItemAtTime(const ai::AIFullTextParagraph& paragraph,
                                                 std::int64_t ms);

// How a paragraph of the transcript is set: 14 px regular text on a fixed
// 26 px line pitch, at most 100 lines, the last one ending in "..." when
// text remains. The same layout measures and draws a paragraph, so both
// agree on its height whatever the font.
namespace doc_layout {
inline constexpr int kWidth = 322;
inline constexpr int kFontSize = 14;
inline constexpr double kLineHeightFactor = 1.8571428571428572;
inline constexpr int kLinePitch = 26;  // kFontSize × kLineHeightFactor
inline constexpr int kMaxLines = 100;
inline constexpr int kParagraphGap = 15;
inline constexpr QColor kHighlight = look::kAccentAi;
inline constexpr double kTextOpacity = 0.8;

QFont font();
// Lays `text` out at the width; the layout's lines sit on the line pitch.
void layOut(QTextLayout& layout, const QString& text, int width = kWidth);
// The laid-out height, rounded up.
int heightOf(const QString& text, int width = kWidth);
// How many paragraph measurements have run in this process (each paragraph
// record is measured once; later asks read its cached size).
int measurements();
}  // namespace doc_layout

// The selection shared by the paragraphs of one panel. `select` stores the
// word and tells every listener, also when the word is unchanged. UI event
// loop only.
class DocPanelSelectChange {
 public:
  const std::optional<ai::AIFullTextParagraphWord>& selected() const { return m_selected; }
  void select(std::optional<ai::AIFullTextParagraphWord> word);

  int addListener(std::function<void()> listener);
  void removeListener(int id);

 private:
  std::optional<ai::AIFullTextParagraphWord> m_selected;
  std::map<int, std::function<void()>> m_listeners;
  int m_next = 0;
};

// One paragraph of the transcript: its words painted as one text, the words
// of the highlighted sentence in blue, each word a click target with a hand
// cursor. Redraws only when its paragraph gains, loses or changes the
// highlighted sentence. UI event loop only.
class DocPanelPara : public QWidget {
 public:
  DocPanelPara(const ai::AIFullTextParagraph& paragraph, DocPanelSelectChange& selectChange,
               std::function<void(const ai::AIFullTextParagraphWord&)> onSelect,
               std::function<void(const ai::AIFullTextParagraphWord&)> onWordClick,
               QWidget* parent = nullptr);
  ~DocPanelPara() override;

  const ai::AIFullTextParagraph& paragraph() const { return m_paragraph; }
  const std::optional<ai::AIFullTextParagraphWord>& appliedWord() const { return m_appliedWord; }
  // The word under a point of the paragraph; none between or after words.
  const ai::AIFullTextParagraphWord* wordAt(QPointF point) const;
  // The rectangles of a word's text, one per line it spans.
  std::vector<QRectF> wordRects(std::size_t index) const;
  int paints() const { return m_paints; }

  // The listener on the shared selection.
  void onChange();
  // The click of a word: the panel's word click, then `onSelect`.
  void clickWord(const ai::AIFullTextParagraphWord& word);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // The UTF-16 offset and length of each word in the text.
  std::vector<std::pair<int, int>> m_spans;
  const ai::AIFullTextParagraph& m_paragraph;
  DocPanelSelectChange& m_selectChange;
  std::function<void(const ai::AIFullTextParagraphWord&)> m_onSelect;
  std::function<void(const ai::AIFullTextParagraphWord&)> m_onWordClick;
  std::optional<ai::AIFullTextParagraphWord> m_appliedWord;
  QTextLayout m_layout;
  int m_listener = -1;
  int m_paints = 0;
};

// How the AI page reaches its transcript panel: a name under which the live
// panel registers itself. Calls through a key with no live panel do nothing.
class DocPanelKey {
 public:
  explicit DocPanelKey(std::string name) : m_name(std::move(name)) {}

  DocPanel* currentState() const;
  void scrollToPlayPos() const;
  void setIsPin(bool isPin, double offset) const;
  const std::string& name() const { return m_name; }

 private:
  friend class DocPanel;
  std::string m_name;
};

// The transcript panel of the AI tab: every paragraph of the transcript laid
// out at once, 322 px wide with 15 px between paragraphs, inside the tab's
// block scroll view. It highlights the sentence at the playing position,
// keeps its paragraph in view while auto-follow is on (the full-text header
// is pinned and the user has not scrolled away), and seeks to a clicked
// word. It follows the AI slice's full-text view model and the video
// manager's progress. UI event loop only.
class DocPanel : public QWidget, public VideoManagerEventObserver {
 public:
  static constexpr double kUserScrollSlack = 50;
  static constexpr std::int64_t kMinStepMs = 500;

  DocPanel(DocPanelKey key, BlockScrollView* scrollController, QWidget* parent = nullptr);
  ~DocPanel() override;

  // Turns auto-follow on and shows the playing position, forced.
  void scrollToPlayPos();
  // The full-text header's pinned state and scroll offset.
  void setIsPin(bool isPin, double offset);
  void updateDocPlayPos(std::int64_t positionMs, bool forceScroll = false);
  void scrollToBlockAt(int index, bool force);
  double offsetUtilPara(int index) const;
  ai::ParagraphSize calParaSize(const ai::AIFullTextParagraph& paragraph) const;
  void onDidUpdateProgress(std::chrono::milliseconds position,
                           std::chrono::milliseconds duration) override;
  void onDocScroll();

  const ai::AIFullText* transcript() const;
  bool autoScroll() const { return m_autoScroll; }
  double offset() const { return m_offset; }
  int lastBlockIndex() const { return m_lastBlockIndex; }
  std::int64_t lastPositionMs() const { return m_lastPositionMs; }
  DocPanelSelectChange& selectChange() { return m_selectChange; }
  const std::vector<DocPanelPara*>& paragraphs() const { return m_paragraphs; }

 private:
  void build(std::shared_ptr<const ai::VMFullText> vm);
  void onWordClick(const ai::AIFullTextParagraphWord& word);

  DocPanelKey m_key;
  QPointer<BlockScrollView> m_scrollController;
  int m_scrollListener = -1;
  std::shared_ptr<const ai::VMFullText> m_vm;
  bool m_autoScroll = true;
  double m_offset = 0;
  int m_lastBlockIndex = 0;
  std::int64_t m_lastPositionMs = 0;
  DocPanelSelectChange m_selectChange;
  std::vector<DocPanelPara*> m_paragraphs;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
