#include "vorna_video_paly/widgets/video_paly/part_table.h"

namespace vorna {

std::unique_ptr<QWidget> emptyPart(std::string_view name) {
  auto part = std::make_unique<QWidget>();
  part->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  part->setAttribute(Qt::WA_TransparentForMouseEvents);
  part->setAttribute(Qt::WA_NoSystemBackground);
  return part;
}

}  // namespace vorna
