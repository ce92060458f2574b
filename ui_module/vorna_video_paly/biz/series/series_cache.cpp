/*
 * Keeps series answers in a vector that is searched key by key and trimmed when it grows past its
 * limit. New entries go to the end, so vector order is insertion order, while trimming goes by the
 * save time in the key. sharedCache() creates the common instance on first use.
 */
#include "vorna_video_paly/biz/series/series_cache.h"

#include <algorithm>

#include "vorna_video_paly/utils/common_util.h"

namespace vorna {

void CacheManager::set(CacheKey key, CacheValue value) {
  const auto now = static_cast<std::int64_t>(CommonUtil::currentTimeMillis());
  auto found = std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (found != m_entries.end()) {
    // The first-stored key object stays, with its save time.
    found->second = std::move(value);
  } else {
    key.saveTime = now;
    m_entries.emplace_back(std::move(key), std::move(value));
  }
  if (m_entries.size() <= maxSize) return;
  // Drop the oldest half at once; the survivors keep their order.
  std::vector<std::int64_t> times;
  for (const auto& entry : m_entries) times.push_back(entry.first.saveTime);
  std::vector<std::size_t> order(m_entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
  std::vector<bool> drop(m_entries.size(), false);
  // The 41st entry triggers the trim: 40 / 2 = 20 entries go and 21 stay. The stable sort makes
  // entries with equal save times go in insertion order.
  for (std::size_t i = 0; i < maxSize / 2; ++i) drop[order[i]] = true;
  std::vector<std::pair<CacheKey, CacheValue>> kept;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(m_entries[i]));
  }
  m_entries = std::move(kept);
}

// The result points into the vector, so it must be used or copied before the next set() or
// clear(), which can invalidate it.
const CacheValue* CacheManager::find(const CacheKey& key) const {
  auto found = std::find_if(m_entries.begin(), m_entries.end(),
                            [&](const auto& entry) { return entry.first == key; });
  return found == m_entries.end() ? nullptr : &found->second;
}

CacheManager& sharedCache() {
  static CacheManager cache;
  return cache;
}

}  // namespace vorna
