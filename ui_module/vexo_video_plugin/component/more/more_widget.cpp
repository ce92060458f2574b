/*
 * Draws the more menu, opens and closes it, and backs the timer slot with a state that looks up
 * its controller. A showMore event reaches the menu's state, which makes the widget visible and
 * asks its parent to hide the tool panel; the fourth entry undoes both steps. The content is built
 * when the menu is shown, and each build starts the fade on the new panel. The listener is created
 * in initState, must exist before it is registered, and is later removed from the manager that was
 * remembered at registration.
 */
#include "vexo_video_plugin/component/more/more_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "tulo/ui/navigator.h"
#include "vexo_video_plugin/api/player_config.h"
#include "vexo_video_plugin/component/foundation/event/player_event_manager.h"
#include "vexo_video_plugin/component/foundation/hit_test.h"
#include "vexo_video_plugin/component/page/vexo_full_screen.h"
#include "vexo_video_plugin/component/widgets/fade.h"

namespace vexo {
namespace {

// A white text that calls `onPress` when clicked.
class TextButton : public QLabel {
 public:
  TextButton(const QString& text, std::function<void()> onPress)
      : QLabel(text), m_onPress(std::move(onPress)) {
    // The entry's text doubles as the object name, so changing a label also changes the name it is
    // found by.
    setObjectName(text);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 8, 8, 8);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Accepting the press makes Qt deliver the matching release here; a plain label would ignore it
  // and let it pass to its parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // A release outside the label cancels the click. An entry with an empty action still takes the
    // click but does nothing.
    if (rect().contains(event->position().toPoint()) && m_onPress) m_onPress();
  }

 private:
  std::function<void()> m_onPress;
};

class SidePanel : public QWidget {
 public:
  SidePanel() { setObjectName(more_parts::kPanel); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(more_parts::kBackground));
  }
};

class MoreState : public LumbraBaseWidgetState {
 public:
  explicit MoreState(std::shared_ptr<LumbraBaseWidget> widget)
      : LumbraBaseWidgetState(std::move(widget)),
        m_fade(false, [this](double opacity) { applyOpacity(m_panel, opacity); }) {}

 protected:
  void initState() override {
    LumbraBaseWidgetState::initState();
    m_showMore = makeNamedEventListener([this](const Json&) { _dealMore(); });
  }
  void onRegisterEvent() override {
    // The manager refuses a second registration of the same handler.
    m_manager = playerController ? playerController->eventManger() : nullptr;
    if (auto manager = m_manager.lock())
      manager->registerEvent(VEXOMoreWidget::kShowMore, m_showMore);
  }
  void dispose() override {
    if (auto manager = m_manager.lock())
      manager->removeEvent(VEXOMoreWidget::kShowMore, m_showMore);
    LumbraBaseWidgetState::dispose();
  }

  // Built only while shown (the framework draws nothing for a hidden
  // component); it fades in from transparent.
  QWidget* buildContent() override {
    auto* root = new QWidget();
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    // The empty stretch and the panel both have factor 1, so the panel gets roughly the right half
    // of the width.
    row->addStretch(1);
    auto* panel = new SidePanel();
    auto* column = new QVBoxLayout(panel);
    column->setAlignment(Qt::AlignCenter);
    // Matched to kEntries by position: index 4, for instance, is continuePlaying. Both arrays must
    // keep the same length and order, because the loop counts kEntries only.
    const std::function<void()> actions[] = {
        {}, {}, {}, [this] { _hideMore(); }, [this] { continuePlaying(); }, [this] { exitPage(); }};
    for (std::size_t i = 0; i < std::size(more_parts::kEntries); ++i)
      column->addWidget(new TextButton(QString::fromUtf8(more_parts::kEntries[i]), actions[i]));
    row->addWidget(panel, 1);
    // The fade's callback works through m_panel, so the new panel is stored before the fade
    // starts.
    m_panel = panel;
    m_fade.setShown(true);
    applyOpacity(panel, m_fade.opacity());
    return root;
  }

 private:
  void _dealMore() {
    widget().setInternalVisible(true);
    if (widget().superWidget)
      widget().superWidget->subWidgetWillShow(widget(), {widget_ids::kToolPanelWidget});
  }
  void _hideMore() {
    // Starts over with a hidden fade, so that the next build fades in from transparent instead of
    // finding the fade already shown.
    m_fade = Fade(false, [this](double opacity) { applyOpacity(m_panel, opacity); });
    widget().setInternalVisible(false);
    if (widget().superWidget)
      widget().superWidget->subWidgetWillHidden(widget(), {widget_ids::kToolPanelWidget});
  }
  // Navigator, controller and configuration are read before the menu hides, so hiding cannot
  // affect them. If one is absent, the menu still closes but no page opens.
  void continuePlaying() {
    auto* navigator = host() ? tulo::ui::Navigator::of(host()) : nullptr;
    auto controller = playerController;
    auto pageConfig = config;
    _hideMore();
    if (!navigator || !controller || !pageConfig) return;
    // The route's builder holds its own shared pointers, so it does not depend on this state when
    // it makes the page.
    tulo::spawn(navigator->push(std::make_shared<tulo::ui::Route>(
        std::nullopt, tulo::ui::Route::kPageRoute,
        [controller, pageConfig] { return new PluginPage(controller, pageConfig); })));
  }
  void exitPage() {
    if (auto* navigator = host() ? tulo::ui::Navigator::of(host()) : nullptr) navigator->pop();
  }

  Fade m_fade;
  // Becomes null by itself when Qt deletes the panel, so it never dangles between builds.
  QPointer<QWidget> m_panel;
  NamedEventListener m_showMore;
  std::weak_ptr<VEXOPlayerEventManger> m_manager;
};

class TimerState : public LumbraBaseWidgetState {
 public:
  using LumbraBaseWidgetState::LumbraBaseWidgetState;
  std::shared_ptr<TimerController> timerController;

  // Looks the controller up again on each dependency change; the result is null if the one found
  // is not a TimerController.
  void didChangeDependencies() override {
    LumbraBaseWidgetState::didChangeDependencies();
    timerController = std::dynamic_pointer_cast<TimerController>(getController());
  }
};

}  // namespace

VEXOMoreWidget::VEXOMoreWidget() : LumbraBaseWidget(false, "VEXOMoreWidget") {
  setInternalVisible(false);
}

std::unique_ptr<LumbraBaseWidgetState> VEXOMoreWidget::createState() {
  return std::make_unique<MoreState>(shared_from_this());
}

// Null until the slot has its state, and also while no matching controller has been found.
std::shared_ptr<TimerController> CustomTimer::timerController() const {
  auto* timer = dynamic_cast<TimerState*>(state());
  return timer ? timer->timerController : nullptr;
}

std::unique_ptr<LumbraBaseWidgetState> CustomTimer::createState() {
  return std::make_unique<TimerState>(shared_from_this());
}

}  // namespace vexo
