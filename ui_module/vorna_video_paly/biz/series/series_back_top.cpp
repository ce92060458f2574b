/*
 * Paints a fixed-size button by hand: a rounded box, its outline, an arrow and a caption, the last
 * two placed by series_layout. The hover state is read at each paint and picks one of two sets of
 * opacities.
 */
#include "vorna_video_paly/biz/series/series_back_top.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "vorna_video_paly/biz/series/series_layout.h"
#include "vorna_video_paly/biz/series/series_normal_video.h"
#include "vorna_video_paly/component/look.h"

namespace vorna::internal {
namespace {

constexpr char kBackTopIcon[] =
    ":/vorna_video_paly/assets/images/video_player/video_serise_backtop_arrow.png";
constexpr char kBackTopText[] = "顶部";

}  // namespace

BackTopButton::BackTopButton(QWidget* parent) : TapButton({}, parent) {
  setObjectName("SeriesBackTop");
  setFixedSize(series_layout::kBackTopSize, series_layout::kBackTopSize);
  setShownText(kBackTopText);
}

void BackTopButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double fill = hovered() ? 1.0 : 0.6;
  const double border = hovered() ? 0.5 : 0.2;
  const double content = hovered() ? 1.0 : 0.8;
  QPainterPath box;
  // The half-pixel inset centres the 1 px pen inside the edge pixels, so the widget's border does
  // not cut the outline.
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // At rest the fill alpha is 255 * 0.6 = 153 and the outline's 51; hovered they are 255 and 127.
  painter.fillPath(box, look::withAlpha(look::kCardSeriesHeader, int(255 * fill)));
  painter.setPen(QPen(look::withAlpha(look::kText, int(255 * border)), 1));
  painter.drawPath(box);
  // Opacity applies to later drawing only, so it dims the icon and caption but not the box, which
  // has its own alpha.
  painter.setOpacity(content);
  const QPixmap icon(kBackTopIcon);
  painter.drawPixmap(series_layout::backTopIconRect(), icon, icon.rect());
  painter.setFont(series_style::font(10, 400));
  painter.setPen(look::kText);
  painter.drawText(series_layout::backTopTextRect(), Qt::AlignCenter, kBackTopText);
}

}  // namespace vorna::internal
