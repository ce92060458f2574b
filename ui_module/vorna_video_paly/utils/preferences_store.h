#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vorna {

// A value of the preferences store: text, flag, integer or real.
using PreferenceValue = std::variant<std::string, bool, std::int64_t, double>;

// The per-user key-value preferences store: typed values kept in one JSON
// file. Reads are served from memory; each change queues one write on the
// event loop, which replaces the file atomically (temporary file and rename),
// so a crash leaves the old or the new file, never a torn one. A file that
// cannot be read or parsed opens as an empty store. UI event loop only.
class PreferencesStore {
 public:
  // Opens the store kept in `filePath` (read at once).
  explicit PreferencesStore(std::string filePath);
  // Writes a pending change before it goes.
  ~PreferencesStore();
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // The per-user file: the generic config folder, "pexa-cloud-drive",
  // "preferences.json".
  static std::string defaultPath();

  const std::string& filePath() const { return m_filePath; }

  std::optional<PreferenceValue> get(const std::string& key) const;
  void set(const std::string& key, PreferenceValue value);
  void remove(const std::string& key);

  // Writes a pending change now. Returns false when the file cannot be
  // written (the values stay in memory and the next change tries again).
  bool flush();

 private:
  void scheduleWrite();

  std::string m_filePath;
  std::map<std::string, PreferenceValue> m_values;
  bool m_dirty = false;  // changes not yet in the file
  bool m_writeQueued = false;
  // Context of the queued write: it is dropped with the store.
  std::unique_ptr<QObject> m_context;
};

}  // namespace vorna
