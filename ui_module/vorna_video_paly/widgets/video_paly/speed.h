#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tulo/clock.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/effects/manager/video_manager_event_observer.h"
#include "vorna_video_paly/store/state_container.h"
#include "vorna_video_paly/utils/window_service.h"

class QLabel;
class QScrollArea;

namespace vorna {

class MenuButton;
class MenuSlider;
class Popover;

namespace video_speed {

// One row of the speed list: the speed as text, or the custom row's word.
struct SpeedItem {
  const char* speed;
};

// The speed list in display order; the last row is the custom row and is
// never read as a number.
inline constexpr std::array<SpeedItem, 6> speedList{
    {{"5.0"}, {"4.0"}, {"3.0"}, {"2.0"}, {"1.0"}, {"自定义"}}};
inline constexpr int kCustomIndex = static_cast<int>(speedList.size()) - 1;

// A fixed row's speed (index 0 to 4).
double rowSpeed(int index);
// The row whose speed equals `speed` exactly, or the custom row.
int selectedIndex(double speed);
// A fixed row's label: its text and "x".
std::string rowLabel(int index);
// The speed in its shortest decimal form that keeps at least one decimal.
std::string shortestText(double speed);
// The entry's label: "倍速" at exactly 1.0, otherwise the shortest text and
// "x".
std::string entryLabel(double speed);
// The custom panel's value label: one decimal and "x".
std::string valueLabel(double value);
// The value label's left edge over the slider at `value`.
double labelOffset(double value);
// The list's height in a window `windowHeight` high.
double listHeight(double windowHeight);
// Where the list scrolls to after a resize with row `index` selected.
double listScroll(int index, double windowHeight);

}  // namespace video_speed

// The custom-speed panel: "返回倍速" back to the list, and a slider from 0.8x
// to 5.0x whose value label follows the thumb. Only the end of a drag sets
// the speed, through the video manager. UI event loop only.
class CustomizeSpeed : public QWidget {
 public:
  static constexpr double kMin = 0.8;
  static constexpr double kMax = 5.0;

  CustomizeSpeed(double speed, std::function<void()> back, QWidget* parent = nullptr);

  // The owner's rebuild: the slider shows `speed` again.
  void rebuild(double speed);

  double sliderValue() const { return m_sliderValue; }
  double labelOffsetValue() const { return m_labelOffset; }
  QString valueText() const;
  MenuSlider* slider() const { return m_slider; }
  QWidget* backButton() const { return m_back; }
  QLabel* valueLabelView() const { return m_valueLabel; }

 private:
  void setSliderValue(double value);

  std::function<void()> m_backAction;
  double m_sliderValue = kMin;
  double m_labelOffset = 0;
  MenuSlider* m_slider = nullptr;
  QWidget* m_back = nullptr;
  QLabel* m_valueLabel = nullptr;
};

// The speed list: the fixed speeds and the custom row in a frosted panel
// whose content scrolls when the window is low. UI event loop only.
class SpeedList : public QWidget {
 public:
  SpeedList(std::function<void(int)> choose, std::function<void()> entered,
            QWidget* parent = nullptr);

  // Marks `selected` and names the custom row after `speed` when it is the
  // selected one; the list is `height` high.
  void present(int selected, double speed, int height);
  MenuButton* row(int index) const { return m_rows[static_cast<std::size_t>(index)]; }
  QScrollArea* scrollArea() const { return m_scroll; }
  int scrollOffset() const;
  void jumpTo(double offset);

 protected:
  void enterEvent(QEnterEvent* event) override;

 private:
  std::function<void()> m_entered;
  QWidget* m_glass = nullptr;
  QWidget* m_box = nullptr;
  QScrollArea* m_scroll = nullptr;
  std::array<MenuButton*, video_speed::speedList.size()> m_rows{};
};

// The speed control of the control bar: the entry names the speed and opens
// the speed list by hover; the custom row swaps the list for the custom
// panel, and going back shows the list again for 3 s unless the pointer
// enters it. It follows the store's speed, new videos and window resizes.
// UI event loop only.
class Speed : public QWidget, public VideoManagerEventObserver, public WindowEventObserver {
 public:
  static constexpr std::chrono::milliseconds kReClose{3000};
  static constexpr int kEntryWidth = 46;
  static constexpr int kEntryHeight = 32;

  explicit Speed(QWidget* parent = nullptr);
  ~Speed() override;

  bool listOpen() const { return m_listOpen; }
  bool panelOpen() const { return m_panelOpen; }
  int selectedIndex() const { return m_selectedIndex; }
  bool reCloseTimerActive() const { return m_reCloseTimer.isActive(); }
  MenuButton* entry() const { return m_entry; }
  Popover* listPopover() const { return m_listPopover; }
  Popover* panelPopover() const { return m_panelPopover; }
  SpeedList* list() const { return m_list; }
  CustomizeSpeed* customize() const { return m_customize; }

  // Back from the custom panel to the list.
  void back();

  void onWillPlayVideo(const MediaSource& source, VideoFromType from) override;
  void onWindowResized(bool isPip, Size size) override;

 private:
  void redraw();
  void choose(int index);
  void listEntered();

  bool m_listOpen = false;
  bool m_panelOpen = false;
  int m_selectedIndex = -1;
  tulo::Timer m_reCloseTimer;
  MenuButton* m_entry = nullptr;
  Popover* m_listPopover = nullptr;
  Popover* m_panelPopover = nullptr;
  SpeedList* m_list = nullptr;
  CustomizeSpeed* m_customize = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
