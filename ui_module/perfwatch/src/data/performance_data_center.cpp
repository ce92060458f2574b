/*
 * Stores records by kind and passes each one on to the observers registered for that kind. push
 * appends to a bounded history first and then calls either the uploaders or the processors,
 * depending on whether the record is upload data. Observers are held as plain pointers, so the
 * destructors of their base classes, also defined here, take them off the lists. Those destructors
 * go through existing, which unlike instance never creates a centre.
 */
#include "perfwatch/src/data/performance_data_center.h"

#include <algorithm>

#include "perfwatch/src/observer/data_observer.h"
#include "perfwatch/src/upload_data/base_upload_data.h"
#include "perfwatch/src/utils/type_names.h"

namespace perfwatch {
namespace {

std::unique_ptr<PerformanceDataCenter>& slot() {
  static std::unique_ptr<PerformanceDataCenter> current;
  return current;
}

// The live instance; a plain pointer, so observers that go away after the
// owning slot (at the exit) still read it safely.
constinit PerformanceDataCenter* g_live = nullptr;

// Adds `observer` to the list of each kind once; true for each addition.
template <class Observer, class Trace>
void addOnce(std::unordered_map<DataKind, std::vector<Observer*>>& lists, Observer& observer,
             const std::vector<DataKind>& kinds, Trace&& trace) {
  // The check is made per kind, so a kind that appears twice in the list, or a repeated
  // registration, neither doubles the calls nor adds a trace line.
  for (const DataKind& kind : kinds) {
    auto& list = lists[kind];
    if (std::find(list.begin(), list.end(), &observer) != list.end()) continue;
    list.push_back(&observer);
    trace(kind);
  }
}

// Calls `each` on the observers of `kind` known when the call starts; the
// list may grow meanwhile (unordered_map keeps its elements in place).
template <class Observer, class Each>
void forEachObserver(std::unordered_map<DataKind, std::vector<Observer*>>& lists, DataKind kind,
                     Each&& each) {
  const auto found = lists.find(kind);
  if (found == lists.end()) return;
  const auto& list = found->second;
  // Fixes the upper bound: if the first of three observers registers a fourth, the fourth is first
  // called for the next record.
  const std::size_t count = list.size();
  // An observer taken off meanwhile shortens the list.
  for (std::size_t i = 0; i < count && i < list.size(); ++i) each(*list[i]);
}

}  // namespace

// Only the address is used to find the entries, as the derived part is already gone. A centre put
// in place by resetInstance does not know older observers, and the removal then finds nothing.
DataObserver::~DataObserver() {
  if (PerformanceDataCenter* center = PerformanceDataCenter::existing())
    center->unregisterProcessor(*this);
}

BaseUploader::~BaseUploader() {
  if (PerformanceDataCenter* center = PerformanceDataCenter::existing())
    center->unregisterUploader(*this);
}

PerformanceDataCenter& PerformanceDataCenter::instance() {
  auto& current = slot();
  if (!current) {
    current = std::make_unique<PerformanceDataCenter>();
    g_live = current.get();
  }
  return *current;
}

PerformanceDataCenter* PerformanceDataCenter::existing() {
  return g_live;
}

void PerformanceDataCenter::resetInstance() {
  // The assignment destroys the old centre, whose destructor sets g_live to null, so g_live has to
  // be set after it. Registrations, history and trace are not carried over.
  slot() = std::make_unique<PerformanceDataCenter>();
  g_live = slot().get();
}

PerformanceDataCenter::~PerformanceDataCenter() {
  // A centre created outside the slot must not clear the pointer to the live one.
  if (g_live == this) g_live = nullptr;
}

void PerformanceDataCenter::push(std::shared_ptr<BaseData> record) {
  if (!record) return;
  // The exact dynamic type: an observer registered for a base class gets nothing when a derived
  // record is pushed.
  const DataKind kind(typeid(*record));
  auto& history = m_history[kind];
  // Stored before the observers run, so a processor that reads the history finds this record as
  // its last entry. The history is not touched after the calls begin, so an observer may clear it.
  history.push_back(record);
  while (history.size() > kMaxHistory) history.pop_front();

  // A record takes one path only: a processor registered for an upload kind is not called, nor is
  // an uploader registered for a plain one.
  if (auto upload = std::dynamic_pointer_cast<BaseUploadData>(record)) {
    forEachObserver(m_uploaders, kind, [&](BaseUploader& uploader) { uploader.upload(upload); });
  } else {
    forEachObserver(m_processors, kind,
                    [&](DataObserver& processor) { processor.process(record); });
  }
}

void PerformanceDataCenter::clear(const std::vector<DataKind>& kinds) {
  for (const DataKind& kind : kinds) m_history.erase(kind);
}

void PerformanceDataCenter::registerProcessor(DataObserver& processor,
                                              const std::vector<DataKind>& kinds) {
  addOnce(m_processors, processor, kinds, [&](DataKind kind) {
    m_trace.push_back(shortTypeName(typeid(processor)) + " " + shortTypeName(kind));
  });
}

void PerformanceDataCenter::registerUploader(BaseUploader& uploader,
                                             const std::vector<DataKind>& kinds) {
  addOnce(m_uploaders, uploader, kinds, [&](DataKind kind) {
    m_trace.push_back(shortTypeName(typeid(uploader)) + " " + shortTypeName(kind));
  });
}

void PerformanceDataCenter::unregisterProcessor(DataObserver& processor) {
  // Empties lists but keeps the map entries, because a running forEachObserver may still hold a
  // reference to one.
  for (auto& [kind, list] : m_processors) std::erase(list, &processor);
}

void PerformanceDataCenter::unregisterUploader(BaseUploader& uploader) {
  for (auto& [kind, list] : m_uploaders) std::erase(list, &uploader);
}

// Counts registrations under this one kind, processors and uploaders together.
std::size_t PerformanceDataCenter::observerCount(DataKind kind) const {
  std::size_t count = 0;
  if (const auto found = m_processors.find(kind); found != m_processors.end())
    count += found->second.size();
  if (const auto found = m_uploaders.find(kind); found != m_uploaders.end())
    count += found->second.size();
  return count;
}

// Returns the live queue, not a copy: later pushes show up in it, and clearing the kind ends its
// life. An unknown kind gets a shared empty queue and adds no entry.
const std::deque<std::shared_ptr<BaseData>>& PerformanceDataCenter::history(DataKind kind) const {
  static const std::deque<std::shared_ptr<BaseData>> none;
  const auto found = m_history.find(kind);
  return found == m_history.end() ? none : found->second;
}

}  // namespace perfwatch
