#pragma once

#include <QWidget>

namespace vorna {

class MenuIconButton;
class Popover;
class SettingPanel;

// The settings button of the control bar; hovering it opens the settings
// panel, and each entry into the button or the panel reports the panel's
// exposure with the stored autoplay value once the settings have loaded.
// UI event loop only.
class SettingEntry : public QWidget {
 public:
  static constexpr int kMarginLeft = 10;

  explicit SettingEntry(QWidget* parent = nullptr);

  MenuIconButton* button() const { return m_button; }
  Popover* popover() const { return m_popover; }
  SettingPanel* panel() const { return m_panel; }

 private:
  MenuIconButton* m_button = nullptr;
  Popover* m_popover = nullptr;
  SettingPanel* m_panel = nullptr;
};

}  // namespace vorna
