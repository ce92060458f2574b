/*
 * Shows the courseware panel as one full-size child view that is replaced whenever the panel state
 * in the store changes. The constructor registers two store callbacks: one leads to showState,
 * which builds the view for the state, the other to considerExposure, which reports a state when
 * it is entered. Taps in the views dispatch thunks to the store, and the resulting state brings
 * the next view. The agreement flag lives in UiState and is shared by AgreementCheck, which flips
 * it, and onSubmit, which requires it when a grant is needed.
 */
#include "vorna_video_paly/biz/courseware/courseware_panel.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/courseware/course_stat.h"
#include "vorna_video_paly/biz/courseware/courseware_content.h"
#include "vorna_video_paly/biz/courseware/courseware_view_keys.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/component/hover_region.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"

namespace vorna::course {
namespace {

namespace vk = view_keys;

const QColor kBlue = look::kAccentCourse;
constexpr int kPanelLoadingTurn = 2000;

// Starts the dispatch and returns without waiting for it, so callers get no result; what follows
// shows up through the store's state.
void dispatchThunk(Thunk thunk) {
  tulo::spawn(store().dispatch(std::move(thunk)));
}

// A column centred in the panel, `bottom` px above the centre line's
// balance.
QVBoxLayout* centredColumn(QWidget* view, int bottom) {
  // Adds only the stretch above the content. Each caller has to end with a stretch of 1 of its
  // own, or the content sinks to the bottom. The bottom margin lifts the centre by half its size:
  // 40 px raises the content by 20.
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, bottom);
  column->setSpacing(0);
  column->addStretch(1);
  return column;
}

}  // namespace

// Buttons.

PanelButton::PanelButton(QString text, QSize size, bool primary, std::function<void()> onTap,
                         QWidget* parent)
    : TapButton(std::move(onTap), parent), m_text(std::move(text)), m_primary(primary) {
  setObjectName("CoursePanelButton");
  setShownText(m_text);
  setFixedSize(size);
}

// The primary flag picks both the fill and the text size, 15 against 13; the button's size is left
// to the caller.
void PanelButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_primary ? kBlue : look::kVeilButton);
  painter.drawRoundedRect(rect(), 8, 8);
  painter.setFont(look::font(m_primary ? 15 : 13));
  painter.setPen(look::kText);
  painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// The hover flag is passed in by reference and belongs to the caller; buildGenerateGuide hands
// over a field of the panel's m_state.
ProtocolLink::ProtocolLink(bool& hovered, QWidget* parent)
    : TapButton([] { tulo::spawn(bridge4uvo().openAIProtocol()); }, parent), m_hovered(hovered) {
  setObjectName("CourseProtocolLink");
  setShownText(vk::kProtocol);
  setFont(look::font(12));
  // Measured after setFont, since font() must already be the one used for drawing. The painter
  // takes the widget's font by default, so paintEvent fits this width.
  setFixedSize(QFontMetrics(font()).horizontalAdvance(vk::kProtocol) + 2, 20);
}

void ProtocolLink::enterEvent(QEnterEvent* event) {
  TapButton::enterEvent(event);
  m_hovered = true;
  update();
}

void ProtocolLink::leaveEvent(QEvent* event) {
  TapButton::leaveEvent(event);
  m_hovered = false;
  update();
}

void ProtocolLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(m_hovered ? look::kAccentCourseHover : kBlue);
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, vk::kProtocol);
}

AgreementCheck::AgreementCheck(QWidget* parent) : TapButton({}, parent) {
  setObjectName("CourseAgreementCheck");
  setFixedSize(kSize, kSize);
  // The tap changes only the shared value; the repaint comes from the observer below. The mark
  // therefore also follows changes made elsewhere.
  setOnTap([] {
    ObservableBool& agreed = UiState::isAiProtocolAgreed();
    agreed.setValue(!agreed.value());
  });
  m_subscription = UiState::isAiProtocolAgreed().observe([this](bool) { update(); });
}

bool AgreementCheck::checked() const {
  return UiState::isAiProtocolAgreed().value();
}

void AgreementCheck::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The circle is 5 px smaller than the widget on each side, so the clickable area is larger than
  // the mark.
  const QRectF circle = QRectF(rect()).adjusted(5, 5, -5, -5);
  if (checked()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBlue);
    painter.drawEllipse(circle);
    QPen tick(look::kText, 1.5);
    tick.setCapStyle(Qt::RoundCap);
    painter.setPen(tick);
    // The tick's three points are offsets from the circle's centre, so it stays centred if kSize
    // changes.
    const QPointF c = circle.center();
    painter.drawPolyline(
        QVector<QPointF>{c + QPointF(-3.5, 0), c + QPointF(-1, 2.5), c + QPointF(3.5, -2.5)});
  } else {
    painter.setPen(QPen(look::kTextFaint, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
  }
}

// Panel.

CoursewarePanel::CoursewarePanel(QWidget* parent) : QWidget(parent) {
  setObjectName("CoursewarePanel");
  courseStatExposure(vk::kStatPanel);
  Store& shared = store();
  // This callback receives the selected panelState and replaces the view.
  m_rebuilds = shared.container().connect<CoursePanelState>(
      [](const AppState& state) { return state.course->panelState; },
      [this](const CoursePanelState& state) { showState(state); });
  // This one receives the whole state, so considerExposure has to filter out calls in which
  // panelState is unchanged.
  m_exposures = shared.container().subscribe(
      [this](const AppState& state) { considerExposure(state.course->panelState); });
  // The current state is handled by hand, so a view exists by the time the constructor ends.
  const CoursePanelState first = shared.state().course->panelState;
  considerExposure(first);
  showState(first);
}

CoursewarePanel::~CoursewarePanel() = default;

// Null while any view other than the content list is shown.
CoursewareContent* CoursewarePanel::content() const {
  return dynamic_cast<CoursewareContent*>(m_view);
}

// Empty for the guide and the content, since neither sets m_message.
QString CoursewarePanel::messageText() const {
  return m_message ? m_message->text() : QString();
}

// Reports a state on entry, not on repeated calls. States without a report are remembered as well,
// so content, generating, content reports the display twice. The error types "1" and "2" match
// those showState passes on for the retry click.
void CoursewarePanel::considerExposure(CoursePanelState state) {
  if (state == m_state.lastPanelState) return;
  m_state.lastPanelState = state;
  switch (state) {
    case CoursePanelState::generateGuide:
      courseStatExposure(vk::kStatGeneration);
      break;
    case CoursePanelState::content:
      courseStatExposure(vk::kStatDisplay);
      break;
    case CoursePanelState::notSupport:
      courseStatExposure(vk::kStatError, {{vk::kErrorType, "0"}});
      break;
    case CoursePanelState::notNetwork:
      courseStatExposure(vk::kStatError, {{vk::kErrorType, "1"}});
      break;
    case CoursePanelState::taskError:
      courseStatExposure(vk::kStatError, {{vk::kErrorType, "2"}});
      break;
    case CoursePanelState::init:
    case CoursePanelState::generating:
      break;
  }
}

// Every call builds a new view, even for the state already shown. Texts and the support record are
// read from the store during the build, so the view is a snapshot of that moment.
void CoursewarePanel::showState(CoursePanelState state) {
  m_shown = state;
  // These point into the view about to be replaced, and each builder sets only the ones it uses.
  // Without the reset, messageText could read a label that has been deleted.
  m_submit = nullptr;
  m_check = nullptr;
  m_link = nullptr;
  m_retry = nullptr;
  m_message = nullptr;
  if (m_view) {
    // Deleted later: the click that changed the state may run in it.
    m_view->hide();
    m_view->deleteLater();
  }
  switch (state) {
    case CoursePanelState::init:
      m_view = buildInit();
      break;
    case CoursePanelState::generateGuide:
      m_view = buildGenerateGuide();
      break;
    case CoursePanelState::generating:
      m_view = buildGenerating();
      break;
    case CoursePanelState::content:
      m_view = new CoursewareContent(this);
      break;
    case CoursePanelState::notNetwork:
      m_view = buildErrorWithRetry(vk::kNetworkErrorText, vk::kNetworkError, "1");
      break;
    case CoursePanelState::taskError:
      m_view =
          buildErrorWithRetry(QString::fromStdString(store().state().course->errorMsg.value_or("")),
                              vk::kException, "2");
      break;
    case CoursePanelState::notSupport:
      m_view = buildNotSupport();
      break;
  }
  ++m_builds;
  m_view->setParent(this);
  // The panel has no layout of its own, so the view is sized here and again in resizeEvent.
  m_view->setGeometry(rect());
  m_view->show();
}

QWidget* CoursewarePanel::buildInit() {
  auto* view = new QWidget(this);
  view->setObjectName("CourseInitView");
  auto* column = centredColumn(view, kOtherBottom);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // Equal stretches on both sides keep the spinner and its text together in the middle of the row.
  row->addStretch(1);
  auto* spinner = new RotateLoadingImage(vk::kPanelLoading, kPanelLoadingTurn, view);
  spinner->setFixedSize(16, 16);
  row->addWidget(spinner);
  m_message = courseLabel(vk::kLoading, 12, look::kTextGuide, view);
  row->addWidget(m_message);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  return view;
}

QWidget* CoursewarePanel::buildGenerateGuide() {
  auto* view = new QWidget(this);
  view->setObjectName("CourseGuideView");
  const auto& support = store().state().course->support;
  // Without a support record the agreement is asked for.
  const bool needGrant = support ? support->needGrant() : true;
  auto* column = centredColumn(view, kGuideBottom);
  auto* title = courseLabel(vk::kGuideTitle, 16, look::kTextTitle, view);
  column->addWidget(title);
  column->addSpacing(8);
  column->addWidget(courseLabel(vk::kGuideText, 12, look::kTextGuide, view));
  column->addSpacing(16);
  column->addWidget(new ImageWidget(228, 198, vk::kExample, std::nullopt, view), 0,
                    Qt::AlignHCenter);
  column->addSpacing(16);
  // Without a needed grant the check and link are not created, and m_check and m_link stay null.
  if (needGrant) {
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addStretch(1);
    m_check = new AgreementCheck(view);
    row->addWidget(m_check);
    row->addSpacing(8);
    row->addWidget(courseLabel(vk::kAgreePrefix, 12, look::kTextGuide, view));
    auto* link = new ProtocolLink(m_state.protocolLinkHovered, view);
    m_link = link;
    row->addWidget(link);
    row->addStretch(1);
    column->addLayout(row);
    column->addSpacing(12);
  }
  // The tap uses the needGrant value this view was built with, so the agreement is demanded
  // exactly when the check is on screen.
  m_submit = new PanelButton(
      vk::kSubmit, {240, 50}, true, [this, needGrant] { onSubmit(needGrant); }, view);
  column->addWidget(m_submit, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  column->addWidget(courseLabel(vk::kRequirement, 11, look::kTextSmall, view));
  column->addStretch(1);
  return view;
}

// The reported state is "0" when no grant is needed, "1" when it is needed and given, and "2" when
// it is needed but missing. In the last case the click is still reported, but a toast replaces the
// submission.
void CoursewarePanel::onSubmit(bool needGrant) {
  const bool agreed = UiState::isAiProtocolAgreed().value();
  const char* state = !needGrant ? "0" : agreed ? "1" : "2";
  courseStatClick(vk::kStatGeneration, {{vk::kState, state}});
  if (needGrant && !agreed) {
    tulo::spawn(Toast::showText(vk::kAgreeFirst));
    return;
  }
  // Only the dispatch goes through the throttle; the click above is reported for every tap.
  CommonUtil::throttle([] { dispatchThunk(submitCourse()); },
                       ThrottleOptions{kSubmitThrottleMs, vk::kSubmitThrottle});
}

QWidget* CoursewarePanel::buildGenerating() {
  auto* view = new QWidget(this);
  view->setObjectName("CourseGeneratingView");
  auto* column = centredColumn(view, kGeneratingBottom);
  auto* picture = new QLabel(view);
  picture->setObjectName("CourseGeneratingPicture");
  picture->setFixedSize(144, 108);
  // The label is the movie's parent, so the animation is destroyed together with the view.
  auto* movie = new QMovie(vk::kGenerating, QByteArray(), picture);
  movie->setScaledSize(QSize(144, 108));
  picture->setMovie(movie);
  movie->start();
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addSpacing(38);
  const CourseState& course = *store().state().course;
  // The first text that isn't empty wins: the message of the data's task, then that of the support
  // record's task, then the default. An existing task with an empty message also falls through to
  // the next source.
  std::string text;
  if (course.data && course.data->task) text = course.data->task->msg;
  if (text.empty() && course.support && course.support->task) text = course.support->task->msg;
  if (text.empty()) text = vk::kGeneratingDefault;
  m_message = courseLabel(QString::fromStdString(text), 13, look::kTextGuide, view);
  m_message->setWordWrap(true);
  column->addWidget(m_message);
  column->addStretch(1);
  return view;
}

// Serves both the network error and the task error; errorType is used only in the report of the
// retry click.
QWidget* CoursewarePanel::buildErrorWithRetry(const QString& text, const char* picture,
                                              const char* errorType) {
  auto* view = new QWidget(this);
  view->setObjectName("CourseErrorView");
  auto* column = centredColumn(view, kOtherBottom);
  column->addWidget(new ImageWidget(114, 114, picture, std::nullopt, view), 0, Qt::AlignHCenter);
  column->addSpacing(8);
  // An empty message still takes its line.
  m_message = courseLabel(text, 13, look::kTextGuide, view);
  // One line of the label's font is the minimum, so the retry button stays in the same place when
  // the text is empty.
  m_message->setMinimumHeight(QFontMetrics(m_message->font()).height());
  m_message->setWordWrap(true);
  column->addWidget(m_message);
  column->addSpacing(20);
  // Copied into a string that the handler owns, because the handler runs long after this call has
  // returned. It doesn't capture the panel.
  const std::string type = errorType;
  m_retry = new PanelButton(
      vk::kRetry, {100, 40}, false,
      [type] {
        dispatchThunk(retryCourse());
        courseStatClick(vk::kStatErr, {{vk::kErrorType, type}});
      },
      view);
  column->addWidget(m_retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

// Offers no retry, and m_retry stays null. Unlike the task error, which shows an empty message as
// it is, a missing or empty message is replaced here by the standard text.
QWidget* CoursewarePanel::buildNotSupport() {
  auto* view = new QWidget(this);
  view->setObjectName("CourseNotSupportView");
  auto* column = centredColumn(view, kOtherBottom);
  column->addWidget(new ImageWidget(114, 114, vk::kException, std::nullopt, view), 0,
                    Qt::AlignHCenter);
  column->addSpacing(8);
  const std::string message = store().state().course->errorMsg.value_or("");
  m_message =
      courseLabel(message.empty() ? QString(vk::kNotSupportText) : QString::fromStdString(message),
                  13, look::kTextGuide, view);
  m_message->setWordWrap(true);
  column->addWidget(m_message);
  column->addStretch(1);
  return view;
}

void CoursewarePanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize may arrive before the first view has been built.
  if (m_view) m_view->setGeometry(rect());
}

}  // namespace vorna::course
