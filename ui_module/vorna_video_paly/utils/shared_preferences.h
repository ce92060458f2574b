#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/utils/preferences_store.h"

namespace vorna {

// The module's lazily opened wrapper of the per-user preferences store
// (`sharedPreferences`): the store opens at the first put, get or remove and
// stays open. put and remove complete once the store is open; the write
// itself follows on the event loop. UI event loop only.
class SharedPreferencesHelper {
 public:
  // The store in `filePath`, by default the per-user file.
  explicit SharedPreferencesHelper(std::optional<std::string> filePath = std::nullopt);

  QCoro::Task<> put(std::string key, std::string value);
  // The stored value when it is a T, else the empty text (also for an
  // absent key). T is std::string, bool, std::int64_t or double.
  template <class T>
  QCoro::Task<PreferenceValue> get(std::string key) {
    PreferencesStore* opened = co_await _checkInit();
    std::optional<PreferenceValue> value = opened->get(key);
    if (value && std::holds_alternative<T>(*value)) co_return *value;
    co_return PreferenceValue(std::string());
  }
  QCoro::Task<> remove(std::string key);

  static SharedPreferencesHelper& instance();
  // nullptr gives a fresh helper at the next instance() (tests).
  static void setInstance(std::shared_ptr<SharedPreferencesHelper> helper);

 private:
  QCoro::Task<PreferencesStore*> _checkInit();

  std::string m_filePath;
  std::unique_ptr<PreferencesStore> m_store;
};

inline SharedPreferencesHelper& sharedPreferences() {
  return SharedPreferencesHelper::instance();
}

}  // namespace vorna
