#pragma once

#include <QWidget>
#include <memory>

#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/biz/courseware/courseware_controls.h"
#include "vorna_video_paly/store/state_container.h"

class QLabel;

namespace vorna {
struct AppState;
}

// The courseware tab of the side panel: one view per panel state of the
// courseware slice (loading line, extraction guide, generating view, error
// views, the slide content). UI event loop only.
namespace vorna::course {

class CoursewareContent;

// What the panel remembers while the side panel keeps the tab (across tab
// switches).
struct CoursewarePanelState {
  // The panel state whose exposure was last considered.
  CoursePanelState lastPanelState = CoursePanelState::init;
  // The pointer is over the agreement link of the guide.
  bool protocolLinkHovered = false;
};

// A rounded button with a centred text.
class PanelButton : public TapButton {
 public:
  PanelButton(QString text, QSize size, bool primary, std::function<void()> onTap,
              QWidget* parent = nullptr);
  const QString& text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
  bool m_primary;
};

// The 24 × 24 round check box of the agreement, showing and setting the
// shared agreement flag.
class AgreementCheck : public TapButton {
 public:
  static constexpr int kSize = 24;
  explicit AgreementCheck(QWidget* parent = nullptr);
  bool checked() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ObservableBool::Subscription m_subscription;
};

// The agreement link "《Melvo网盘AI服务协议》": highlighted while the pointer
// is over it (the flag is the owner's); a click asks the desktop application
// to open the agreement without waiting for it.
class ProtocolLink : public TapButton {
 public:
  ProtocolLink(bool& hovered, QWidget* parent);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool& m_hovered;
};

class CoursewarePanel : public QWidget {
 public:
  static constexpr int kGuideBottom = 40;
  static constexpr int kGeneratingBottom = 48;
  static constexpr int kOtherBottom = 60;
  static constexpr int kSubmitThrottleMs = 1500;

  explicit CoursewarePanel(QWidget* parent = nullptr);
  ~CoursewarePanel() override;

  const CoursewarePanelState& panelState() const { return m_state; }
  // The state whose view is shown.
  CoursePanelState shownState() const { return m_shown; }
  // The view shown now; the content view in the content state.
  QWidget* view() const { return m_view; }
  CoursewareContent* content() const;
  // How many times a view was built.
  int builds() const { return m_builds; }

  // Parts of the guide and the error views, or null.
  PanelButton* submitButton() const { return m_submit; }
  AgreementCheck* agreementCheck() const { return m_check; }
  QWidget* protocolLink() const { return m_link; }
  PanelButton* retryButton() const { return m_retry; }
  // The text under the picture of the generating and error views.
  QString messageText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showState(CoursePanelState state);
  void considerExposure(CoursePanelState state);
  QWidget* buildInit();
  QWidget* buildGenerateGuide();
  QWidget* buildGenerating();
  QWidget* buildErrorWithRetry(const QString& text, const char* picture, const char* errorType);
  QWidget* buildNotSupport();
  void onSubmit(bool needGrant);

  CoursewarePanelState m_state;
  CoursePanelState m_shown = CoursePanelState::init;
  QWidget* m_view = nullptr;
  PanelButton* m_submit = nullptr;
  AgreementCheck* m_check = nullptr;
  QWidget* m_link = nullptr;
  PanelButton* m_retry = nullptr;
  QLabel* m_message = nullptr;
  int m_builds = 0;
  StateContainer<AppState>::Subscription m_rebuilds;
  StateContainer<AppState>::Subscription m_exposures;
};

}  // namespace vorna::course
