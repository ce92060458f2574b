/*
 * Small helpers that compare date-times with the clock behind CommonUtil, shorten enumeration
 * texts and compare strings without regard to case.
 */
#include "vorna_video_paly/utils/extensions.h"

#include <QString>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna {
namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

std::int64_t DateTimeUtil::cost(const QDateTime& dateTime) {
  return static_cast<std::int64_t>(CommonUtil::currentTimeMillis()) - dateTime.toMSecsSinceEpoch();
}

bool DateTimeUtil::isSameDay(const QDateTime& dateTime) {
  auto now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(CommonUtil::currentTimeMillis()),
                                            Qt::LocalTime);
  // Both sides are in local time before their dates are compared, so a UTC value is judged by the
  // local calendar.
  return dateTime.toLocalTime().date() == now.date();
}

std::string EnumExt::rawString(std::string_view textForm) {
  // "DioExceptionType.cancel" gives "cancel"; a text without a dot is returned whole.
  auto dot = textForm.rfind('.');
  return std::string(dot == std::string_view::npos ? textForm : textForm.substr(dot + 1));
}

bool StringUtils::equalsIgnoreCase(std::optional<std::string_view> a,
                                   std::optional<std::string_view> b) {
  // Two nulls do not count as equal either.
  if (!a || !b) return false;
  return toQString(*a).toLower() == toQString(*b).toLower();
}

}  // namespace vorna
