#include "tulo/event_loop.h"

#include <atomic>

#include <QCoreApplication>
#include <QObject>

#include "tulo/error_zone.h"

namespace tulo {
namespace {

// Tasks queued and neither run nor dropped yet.
std::atomic<long> g_pendingTasks{0};

// Counts one queued task for as long as it exists (run or dropped).
class PendingMark {
 public:
  PendingMark() { ++g_pendingTasks; }
  ~PendingMark() {
    if (m_counted) {
      --g_pendingTasks;
    }
  }
  PendingMark(PendingMark&& other) noexcept : m_counted(other.m_counted) { other.m_counted = false; }
  PendingMark(const PendingMark& other) = delete;
  void release() {
    if (m_counted) {
      --g_pendingTasks;
      m_counted = false;
    }
  }

 private:
  bool m_counted = true;
};

}  // namespace

void postTask(QObject* context, std::function<void()> work) {
  auto mark = std::make_shared<PendingMark>();
  QMetaObject::invokeMethod(
      context,
      [zone = ErrorZone::current(), work = std::move(work), mark] {
        mark->release();
        zone.run(work);
      },
      Qt::QueuedConnection);
}

void drainPostedEvents() {
  if (!QCoreApplication::instance()) {
    return;
  }
  // One sendPostedEvents() delivers what was queued before it; tasks queued by
  // tasks need further rounds. The bound guards against tasks queued for other
  // threads, which this thread cannot deliver.
  QCoreApplication::sendPostedEvents();
  for (int round = 0; g_pendingTasks.load() > 0 && round < 10000; ++round) {
    QCoreApplication::sendPostedEvents();
  }
}

}  // namespace tulo
