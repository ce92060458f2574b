/*
 * Plays a vector animation by rendering one frame for each repaint. The timer only requests
 * repaints; paintEvent calls frame(), which picks the frame from the time since the view was set
 * running, renders it and recolours it. Without a loaded animation the image stays transparent.
 */
#include "vorna_video_paly/component/lottie_view.h"

#include <rlottie.h>

#include <QFile>
#include <QPainter>

namespace vorna {
namespace {

constexpr std::chrono::milliseconds kFrameTick{33};

}  // namespace

LottieView::LottieView(const QString& resource, int size, QColor tint, QWidget* parent)
    : QWidget(parent), m_size(size), m_tint(tint) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFile file(resource);
  if (file.open(QIODevice::ReadOnly)) {
    // A packaged file of our own; nothing is fetched or run.
    const std::string key = resource.toStdString();
    m_animation = rlottie::Animation::loadFromData(file.readAll().toStdString(), key, "");
  }
}

LottieView::~LottieView() = default;

void LottieView::setRunning(bool running) {
  if (running == m_running) return;
  m_running = running;
  if (running && m_animation) {
    m_start = tulo::clock().now();
    m_tick = tulo::Timer::periodic(kFrameTick, [this] { update(); });
  } else {
    m_tick = {};
  }
  update();
}

void LottieView::setTint(QColor tint) {
  if (tint == m_tint) return;
  m_tint = tint;
  update();
}

QImage LottieView::frame() const {
  QImage image(m_size, m_size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // A frame count of zero would make the modulo below divide by zero.
  if (!m_animation || m_animation->totalFrame() == 0) return image;
  std::size_t index = 0;
  if (m_running) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - m_start);
    // The modulo loops the animation: at 30 frames a second and 60 frames in all, 2500 ms gives 75
    // mod 60 = 15. A late tick skips frames and does not slow playback.
    index = static_cast<std::size_t>(double(elapsed.count()) * m_animation->frameRate() / 1000) %
            m_animation->totalFrame();
  }
  rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(image.bits()), std::size_t(m_size),
                           std::size_t(m_size), static_cast<std::size_t>(image.bytesPerLine()));
  m_animation->renderSync(index, surface);
  QPainter painter(&image);
  // SourceIn keeps the coverage that rlottie drew and replaces its colours with the tint.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), m_tint);
  return image;
}

void LottieView::paintEvent(QPaintEvent*) {
  QPainter(this).drawImage(0, 0, frame());
}

}  // namespace vorna
