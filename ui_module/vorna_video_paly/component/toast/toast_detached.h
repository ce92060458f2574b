#pragma once

#include <QString>

#include "vorna_video_paly/component/toast/toast.h"

namespace vorna {

// Shows a toast without waiting for it: a toast that cannot be shown (no
// display context yet) is written to the console and otherwise dropped.
// UI event loop only.
void toastDetached(const QString& message, ToastArgs args = {});

}  // namespace vorna
