#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "perfwatch/src/data/base_data.h"

namespace perfwatch {

class BaseUploader;
class DataObserver;

// A record kind: the record's exact dynamic type.
using DataKind = std::type_index;

template <class T>
DataKind dataKind() {
  return DataKind(typeid(T));
}

// Keeps a bounded history of every record kind and hands each record to the
// observers of its exact kind: upload records to the uploaders, plain records
// to the processors. Within the call, re-entrant; UI event loop only.
class PerformanceDataCenter {
 public:
  // Longest history kept per kind.
  static constexpr std::size_t kMaxHistory = 1000;

  static PerformanceDataCenter& instance();
  // The instance if one exists, without creating it (also during the exit).
  static PerformanceDataCenter* existing();
  // Replaces the instance with an empty one (tests).
  static void resetInstance();

  PerformanceDataCenter() = default;
  ~PerformanceDataCenter();
  PerformanceDataCenter(const PerformanceDataCenter&) = delete;
  PerformanceDataCenter& operator=(const PerformanceDataCenter&) = delete;

  // Keeps the record and hands it on. What an observer throws reaches the
  // caller.
  void push(std::shared_ptr<BaseData> record);
  // Forgets the history of the given kinds.
  void clear(const std::vector<DataKind>& kinds);
  // Add the observer to each kind's list, once. The centre does not own it.
  void registerProcessor(DataObserver& processor, const std::vector<DataKind>& kinds);
  void registerUploader(BaseUploader& uploader, const std::vector<DataKind>& kinds);
  // Take the observer off every list; an observer does so when it goes away.
  void unregisterProcessor(DataObserver& processor);
  void unregisterUploader(BaseUploader& uploader);

  // The records kept of `kind`, oldest first (inspection).
  const std::deque<std::shared_ptr<BaseData>>& history(DataKind kind) const;

  // How many processors and uploaders the kind's lists hold (inspection).
  std::size_t observerCount(DataKind kind) const;
  // Every registration made, in order: "<observer type> <record kind>".
  const std::vector<std::string>& registrationTrace() const { return m_trace; }

 private:
  std::unordered_map<DataKind, std::deque<std::shared_ptr<BaseData>>> m_history;
  std::unordered_map<DataKind, std::vector<DataObserver*>> m_processors;
  std::unordered_map<DataKind, std::vector<BaseUploader*>> m_uploaders;
  std::vector<std::string> m_trace;
};

}  // namespace perfwatch
