/*
 * Stores and removes preferences through one store that opens on first use. Each operation first
 * awaits _checkInit, which creates the store or hands back the open one, and then works on that
 * pointer.
 */
#include "vorna_video_paly/utils/shared_preferences.h"

#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {

SharedPreferencesHelper::SharedPreferencesHelper(std::optional<std::string> filePath)
    : m_filePath(filePath ? std::move(*filePath) : PreferencesStore::defaultPath()) {}

QCoro::Task<PreferencesStore*> SharedPreferencesHelper::_checkInit() {
  // Nothing is awaited between the test and the assignment, so two overlapping calls on the event
  // loop cannot open the file twice. The helper keeps ownership; callers only borrow the pointer.
  if (!m_store) m_store = std::make_unique<PreferencesStore>(m_filePath);
  co_return m_store.get();
}

QCoro::Task<> SharedPreferencesHelper::put(std::string key, std::string value) {
  PreferencesStore* opened = co_await _checkInit();
  opened->set(key, std::move(value));
}

QCoro::Task<> SharedPreferencesHelper::remove(std::string key) {
  PreferencesStore* opened = co_await _checkInit();
  opened->remove(key);
}

SharedPreferencesHelper& SharedPreferencesHelper::instance() {
  return internal::InstanceSlot<SharedPreferencesHelper, SharedPreferencesHelper>::get();
}
void SharedPreferencesHelper::setInstance(std::shared_ptr<SharedPreferencesHelper> helper) {
  internal::InstanceSlot<SharedPreferencesHelper, SharedPreferencesHelper>::set(std::move(helper));
}

}  // namespace vorna
