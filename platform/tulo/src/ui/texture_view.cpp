/*
 * Shows the frames of one registered texture in a widget. A frame signal makes the view fetch the
 * texture's current frame into m_shown, and painting stretches that image over the whole widget.
 * In the other direction, resize, show and hide events tell the texture the size at which it is
 * seen.
 */
#include "tulo/ui/texture_view.h"

#include <QPainter>

#include "tulo/texture_registrar.h"
#include "tulo/ui/binding.h"

namespace tulo::ui {

TextureView::TextureView(std::int64_t textureId, QWidget* parent, TextureRegistrar* registrar)
    : QWidget(parent), m_textureId(textureId), m_registrar(registrar ? registrar : binding().textures) {
  if (m_registrar) {
    connect(m_registrar, &TextureRegistrar::frameAvailable, this, [this](qint64 id) {
      if (id == m_textureId && !m_freeze) {
        takeLatestFrame();
      }
    });
    connect(m_registrar, &TextureRegistrar::textureUnregistered, this, [this](qint64 id) {
      if (id == m_textureId) {
        m_shown = QImage();
        // Without a frame paintEvent draws nothing, so the widget must stop claiming that it fills
        // every pixel.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        update();
      }
    });
    // Later calls test this pointer, so it must not dangle once the registrar is gone.
    connect(m_registrar, &QObject::destroyed, this, [this] { m_registrar = nullptr; });
  }
  // Picks up a frame that arrived before the connections were made.
  takeLatestFrame();
}

TextureView::~TextureView() {
  if (m_registrar) {
    if (auto texture = m_registrar->texture(m_textureId)) {
      texture->setViewSize(this, QSize());
    }
  }
}

void TextureView::reportSize() {
  if (!m_registrar) {
    return;
  }
  if (auto texture = m_registrar->texture(m_textureId)) {
    // Device pixels: 200x100 at ratio 2 reports 400x200. A hidden view withdraws its size, as the
    // destructor does.
    texture->setViewSize(this, isVisible() ? size() * devicePixelRatio() : QSize());
  }
}

void TextureView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reportSize();
}

void TextureView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reportSize();
}

void TextureView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  reportSize();
}

void TextureView::setFreeze(bool freeze) {
  m_freeze = freeze;
  if (!m_freeze) {
    // Signals during the freeze were skipped, so catch up now.
    takeLatestFrame();
  }
}

void TextureView::setFilterQuality(FilterQuality quality) {
  m_quality = quality;
  update();
}

void TextureView::takeLatestFrame() {
  if (!m_registrar) {
    return;
  }
  if (auto texture = m_registrar->texture(m_textureId)) {
    m_shown = texture->frame();
    // An opaque frame covers the whole view: what lies beneath it is not
    // painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, !m_shown.isNull() && !m_shown.hasAlphaChannel());
    update();
  }
}

void TextureView::paintEvent(QPaintEvent*) {
  if (m_shown.isNull()) {
    return;
  }
  QPainter painter(this);
  const bool smooth = m_quality == FilterQuality::Medium || m_quality == FilterQuality::High;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.drawImage(rect(), m_shown);
}

}  // namespace tulo::ui
