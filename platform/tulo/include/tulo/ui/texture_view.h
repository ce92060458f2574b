#pragma once

#include <cstdint>

#include <QImage>
#include <QWidget>

namespace tulo {
class TextureRegistrar;
}

namespace tulo::ui {

// Shows the latest frame of one engine texture, stretched over the widget,
// and tells the texture the size it shows it at while it is visible
// (producers may draw no larger). A frozen view keeps the frame it shows. Engine thread.
class TextureView : public QWidget {
  Q_OBJECT

 public:
  enum class FilterQuality { None, Low, Medium, High };

  // Without a registrar the binding's texture registrar is used.
  explicit TextureView(std::int64_t textureId, QWidget* parent = nullptr, TextureRegistrar* registrar = nullptr);
  ~TextureView() override;

  std::int64_t textureId() const { return m_textureId; }
  void setFreeze(bool freeze);
  bool freeze() const { return m_freeze; }
  void setFilterQuality(FilterQuality quality);
  FilterQuality filterQuality() const { return m_quality; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void takeLatestFrame();
  // Reports the size it shows the texture at (none while hidden).
  void reportSize();

  std::int64_t m_textureId;
  TextureRegistrar* m_registrar;
  bool m_freeze = false;
  FilterQuality m_quality = FilterQuality::Low;
  QImage m_shown;
};

}  // namespace tulo::ui
