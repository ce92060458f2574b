#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

// A boolean that tells its listeners when it takes a new value. UI event
// loop only.
class BoolHolder {
 public:
  bool value() const { return m_value; }
  void set(bool value);
  void listen(std::function<void(bool)> listener) { m_listeners.push_back(std::move(listener)); }

 private:
  bool m_value = false;
  std::vector<std::function<void(bool)>> m_listeners;
};

// An on/off switch with a rounded track, blue (0x2696ff) when on, drawn at
// 0.47 of its natural size in a box of 28 × 18. A click turns it. UI event
// loop only.
class SettingSwitch : public TapButton {
 public:
  static constexpr double kScale = 0.47;

  explicit SettingSwitch(std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  bool value() const { return m_value; }
  void setValue(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_value = false;
};

// A settings row, 186 × 32: the title at the left, the switch at the right;
// turning the switch calls the change action with the new value. UI event
// loop only.
class SettingPanelItem : public QWidget {
 public:
  SettingPanelItem(QString title, bool value, std::function<void(bool)> onChanged,
                   QWidget* parent = nullptr);
  const QString& title() const { return m_title; }
  void setValue(bool value);
  SettingSwitch* toggle() const { return m_switch; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_title;
  SettingSwitch* m_switch = nullptr;
};

// The settings panel: the automatic-next-episode switch, saved in the
// user settings as soon as it turns. Its values start off and take the
// stored ones once the settings have loaded. UI event loop only.
class SettingPanel : public QWidget {
 public:
  static inline const QString kAutoPlayTitle = QString::fromUtf8("播放结束后自动连播");

  explicit SettingPanel(QWidget* parent = nullptr);

  BoolHolder autoPlay;
  BoolHolder showSection;
  BoolHolder showNoteMark;
  SettingPanelItem* item() const { return m_item; }

 private:
  void changeAutoPlay(bool value);

  SettingPanelItem* m_item = nullptr;
};

}  // namespace vorna
