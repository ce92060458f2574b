/*
 * Hosts one child at full size and turns its own first show event into a single callback.
 */
#include "vorna_video_paly/biz/series/exposure_widget.h"

#include <utility>

namespace vorna {

ExposureWidget::ExposureWidget(std::function<void()> onExposure, QWidget* child, QWidget* parent)
    : QWidget(parent), m_onExposure(std::move(onExposure)), m_child(child) {
  if (m_child) m_child->setParent(this);
}

void ExposureWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The exchange empties the member before the call, so a nested or later show event finds nothing
  // to run.
  if (auto onExposure = std::exchange(m_onExposure, nullptr)) onExposure();
}

void ExposureWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_child) m_child->setGeometry(rect());
}

}  // namespace vorna
