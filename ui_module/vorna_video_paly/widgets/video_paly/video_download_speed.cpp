/*
 * Shows the player's download speed as a short text that follows the store. Each state goes
 * through modelOf into a small model, textOf turns the model into words, and present keeps the
 * text and indent that sizeHint and paintEvent read. While the text is empty the widget asks for
 * no width and paints nothing.
 */
#include "vorna_video_paly/widgets/video_paly/video_download_speed.h"

#include <fmt/format.h>

#include <QFontMetrics>
#include <QPainter>
#include <QRandomGenerator>
#include <cmath>

#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/widgets/video_paly/toolbar_style.h"

namespace vorna {
namespace {

constexpr double kMegaFrom = 1024.0;
constexpr int kSpeedIndent = 20;
constexpr int kFinishedIndent = 18;
constexpr int kHeight = 32;

}  // namespace

// The unit and the decimals are picked before rounding: 1536 gives "1.50M/s", 1023.9 gives
// "1024K/s" and 99.96 gives "100.0K/s". Not-a-number takes the M/s branch.
std::string formatDownloadSpeed(double kilobytesPerSecond) {
  const double x = kilobytesPerSecond;
  if (std::isnan(x) || x >= kMegaFrom) return fmt::format("{:.2f}M/s", x / kMegaFrom);
  const int decimals = x >= 100 ? 0 : x >= 10 ? 1 : 2;
  return fmt::format("{:.{}f}K/s", x, decimals);
}

VideoDownloadSpeed::Model VideoDownloadSpeed::modelOf(const AppState& state) {
  return {state.video.downloadSpeed.value_or(0.0), state.video.isFinishDownload,
          state.video.isStartLoading, state.video.error.has_value()};
}

double shownDownloadSpeed(double kilobytesPerSecond) {
  if (std::isnan(kilobytesPerSecond) || kilobytesPerSecond >= 1) return kilobytesPerSecond;
  // A local file, a stalled transfer or no report yet: a lively figure
  // between 1 and 10 rather than a still zero, drawn afresh at each redraw.
  return 1.0 + QRandomGenerator::global()->bounded(9.0);
}

QString VideoDownloadSpeed::textOf(const Model& model) {
  // An unset optional also compares unequal to false, so the badge stays empty until the store
  // holds an explicit false.
  if (model.isStartLoading != false || model.failed) return {};
  if (model.finished) return QString::fromUtf8(kFinished);
  return QString::fromStdString(formatDownloadSpeed(shownDownloadSpeed(model.speed)));
}

VideoDownloadSpeed::VideoDownloadSpeed(QWidget* parent) : QWidget(parent) {
  setObjectName("VideoDownloadSpeed");
  toolbar_style::setReadout(*this);
  present(modelOf(store().state()));
  m_subscription =
      store().container().connect<Model>(modelOf, [this](const Model& model) { present(model); });
}

void VideoDownloadSpeed::present(const Model& model) {
  m_text = textOf(model);
  m_indent = model.finished ? kFinishedIndent : kSpeedIndent;
  // The size hint depends on the text, so the layout must be told as well as the painter.
  updateGeometry();
  update();
}

QSize VideoDownloadSpeed::sizeHint() const {
  if (m_text.isEmpty()) return {0, kHeight};
  return {m_indent + QFontMetrics(font()).horizontalAdvance(m_text), kHeight};
}

void VideoDownloadSpeed::paintEvent(QPaintEvent*) {
  if (m_text.isEmpty()) return;
  QPainter painter(this);
  painter.setPen(look::kTextSoft);
  painter.drawText(QRect(m_indent, 0, width() - m_indent, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

}  // namespace vorna
