#pragma once

#include <qcoro/qcorotask.h>

namespace vexo {

// The one-time set-up of the native player, sent before each player is made.
// One process-wide instance made on first use. Engine thread.
class VideoInit {
 public:
  static VideoInit& instance();

  // Clears what the instance knows and sends "init" on the player channel.
  QCoro::Task<> init();

  // How many "init" calls have answered since the last init() began.
  int answeredInits() const { return m_answered; }

 private:
  int m_answered = 0;
};

}  // namespace vexo
