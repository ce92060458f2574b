#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

// An icon button of the audio screen (`AudioPlayerHoverIcon`): the icon,
// centred in its box, turns from the normal to the hover colour under the
// pointer (and a background, when there is one, turns pale blue), unless the
// button is disabled, which shows the icon very pale. A tap runs the action
// whether disabled or not: the actions check the state themselves. UI event
// loop only.
class AudioPlayerHoverIcon : public TapButton {
 public:
  struct Config {
    QString icon;
    QColor normal;
    QColor hover;
    std::optional<QColor> background;
    QSize box;
    QSize iconSize;
    std::function<void()> onTap;
    bool disabled = false;
  };

  explicit AudioPlayerHoverIcon(Config config, QWidget* parent = nullptr);

  // A rebuild: a new icon or disabled flag.
  void setIcon(const QString& icon);
  void setDisabled(bool disabled);
  bool disabled() const { return m_config.disabled; }
  QColor iconColor() const { return m_iconColor; }
  std::optional<QColor> decorationColor() const { return m_decorationColor; }
  QString icon() const { return m_config.icon; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void show(QColor icon, std::optional<QColor> background);

  Config m_config;
  QColor m_iconColor;
  std::optional<QColor> m_decorationColor;
  ImageWidget* m_image = nullptr;
};

// A button frame with hover and active colours (`AudioPlayerHover`): its
// background and its text follow the pointer; an active frame keeps its
// background and shows its text in the accent colour. It draws a text, or
// holds a child laid out in it. UI event loop only.
class AudioPlayerHover : public TapButton {
 public:
  struct Config {
    QString text;
    std::function<void()> onPressed;
    QColor hoverBackground;
    QColor background;
    bool active = false;
    int radius = 4;
  };

  explicit AudioPlayerHover(Config config, QWidget* parent = nullptr);

  void setText(const QString& text);
  void setActive(bool active);
  void setBackgrounds(QColor hover, QColor normal);
  QString text() const { return m_config.text; }
  bool active() const { return m_config.active; }
  // The colours shown now.
  QColor backgroundColor() const;
  QColor foregroundColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Config m_config;
};

// A tinted image that runs an action when clicked and keeps the press from
// the view below it. UI event loop only.
class AudioPlayerImageButton : public TapButton {
 public:
  AudioPlayerImageButton(const char* name, int size, QString source, QColor tint,
                         std::function<void()> action, QWidget* parent);
};

}  // namespace vorna
