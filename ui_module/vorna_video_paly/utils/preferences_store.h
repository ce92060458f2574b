#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vorna_video_paly/utils/json_types.h"

namespace vorna {

// A value of the preferences store: text, flag, integer or real.
using PreferenceValue = std::variant<std::string, bool, std::int64_t, double>;

// The per-user key-value preferences store: typed values kept in one JSON
// file. Reads are served from memory; each change queues one write on the
// event loop, which replaces the file atomically (temporary file and rename),
// so a crash leaves the old or the new file, never a torn one. Stored values of
// other JSON types are kept as they are and written back. A file that cannot
// be parsed opens as an empty store and is moved aside (to the same name with
// ".corrupt" appended, replacing an older one) before the first write; a file
// that cannot be read is never written: its values live in memory only. UI
// event loop only.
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
  // written (the values stay in memory and the next change tries again) or
  // is never written because it could not be read.
  bool flush();

  // Where a file that could not be parsed is kept.
  static std::string asidePath(const std::string& filePath);

 private:
  // What opening found in the file.
  enum class FileState { absent, read, unparsable, unreadable };

  void scheduleWrite();
  bool putAside();

  std::string m_filePath;
  FileState m_fileState = FileState::absent;
  std::map<std::string, PreferenceValue> m_values;
  // Stored values of other JSON types (lists, maps, null), kept for the file.
  std::map<std::string, Json> m_otherValues;
  bool m_dirty = false;  // changes not yet in the file
  bool m_writeQueued = false;
  // Context of the queued write: it is dropped with the store.
  std::unique_ptr<QObject> m_context;
};

}  // namespace vorna
