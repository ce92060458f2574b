#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/biz/series/series_api.h"

namespace vorna {

// A cached series load: series id and file id. The save time takes no part
// in equality or hashing, so a key built for a lookup finds the stored entry.
struct CacheKey {
  CacheKey(std::string seriesId, std::string fid)
      : seriesId(std::move(seriesId)), fid(std::move(fid)) {}
  std::string seriesId;
  std::string fid;
  std::int64_t saveTime = 0;  // ms since the epoch, engine clock

  bool operator==(const CacheKey& other) const {
    return seriesId == other.seriesId && fid == other.fid;
  }
  std::string toString() const { return std::to_string(saveTime); }
};

}  // namespace vorna

template <>
struct std::hash<vorna::CacheKey> {
  std::size_t operator()(const vorna::CacheKey& key) const {
    const std::size_t a = std::hash<std::string>()(key.seriesId);
    return a ^ (std::hash<std::string>()(key.fid) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

namespace vorna {

// The three answers of one successful series load.
struct CacheValue {
  CloudVideoSeriesTabListResp tabList;
  CloudVideoSeriesTabVideoListResp after;
  CloudVideoSeriesTabVideoListResp before;
};

// The last loaded series answers, in insertion order, at most `maxSize`:
// the store that goes past it drops the oldest half by save time. Process
// wide (`sharedCache`), UI event loop only.
class CacheManager {
 public:
  static constexpr std::size_t maxSize = 40;

  // Stamps the key with the engine clock and stores the value; an equal key
  // keeps its place and its first key object and takes the new value.
  void set(CacheKey key, CacheValue value);
  const CacheValue* find(const CacheKey& key) const;
  std::size_t size() const { return m_entries.size(); }
  const std::vector<std::pair<CacheKey, CacheValue>>& entries() const { return m_entries; }
  void clear() { m_entries.clear(); }

 private:
  std::vector<std::pair<CacheKey, CacheValue>> m_entries;
};

CacheManager& sharedCache();

}  // namespace vorna
