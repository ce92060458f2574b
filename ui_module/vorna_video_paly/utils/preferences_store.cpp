/*
 * Holds preferences in memory and mirrors them to one JSON file. The constructor sorts the file's
 * entries into typed values and values of other JSON types, and records in m_fileState how the
 * opening went. Changes touch the maps first and queue a flush on the event loop, and the
 * destructor flushes what is still pending. flush consults m_fileState before it merges both maps
 * into one object and replaces the file.
 */
#include "vorna_video_paly/utils/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtGlobal>

#include "tulo/event_loop.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

constexpr const char* kFolderName = "pexa-cloud-drive";
constexpr const char* kFileName = "preferences.json";
constexpr std::string_view kReadError = "preferences: cannot read ";
constexpr std::string_view kWriteError = "preferences: cannot write ";

// A value that passes none of these checks, such as a list or null, gives nullopt; the constructor
// then keeps it raw in m_otherValues.
std::optional<PreferenceValue> fromJson(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  if (jsonHolds<std::int64_t>(value)) return value.get<std::int64_t>();
  if (value.is_number_float()) return value.get<double>();
  return std::nullopt;
}

Json toJson(const PreferenceValue& value) {
  return std::visit([](const auto& held) { return Json(held); }, value);
}

}  // namespace

PreferencesStore::PreferencesStore(std::string filePath)
    : m_filePath(std::move(filePath)), m_context(std::make_unique<QObject>()) {
  QFile file(QString::fromStdString(m_filePath));
  // A missing file leaves the state absent and both maps empty; the first flush of a change
  // creates it.
  if (!file.exists()) return;
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  // Opening can succeed and reading still fail, so both are checked; a partial read would
  // otherwise be taken for an unparsable file and moved aside.
  if (!file.isOpen() || file.error() != QFileDevice::NoError) {
    // Writing now would replace values this process could not see.
    m_fileState = FileState::unreadable;
    qWarning("%s%s (%s); changes are kept in memory only", kReadError.data(), m_filePath.c_str(),
             qPrintable(file.errorString()));
    return;
  }
  // The last argument turns off parse exceptions: bad text, an empty file included, comes back as
  // a discarded value.
  Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    m_fileState = FileState::unparsable;
    qWarning("%s%s (not a JSON object); it is kept as %s", kReadError.data(), m_filePath.c_str(),
             asidePath(m_filePath).c_str());
    return;
  }
  m_fileState = FileState::read;
  for (auto& [key, value] : document.items()) {
    if (auto typed = fromJson(value)) {
      m_values.emplace(key, std::move(*typed));
    } else {
      m_otherValues.emplace(key, std::move(value));
    }
  }
}

PreferencesStore::~PreferencesStore() {
  // Runs before the members go, so the pending change is written while the maps still exist;
  // m_context then drops the queued task that captured this.
  flush();
}

std::string PreferencesStore::defaultPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(folder).filePath(QString(kFolderName) + "/" + kFileName).toStdString();
}

std::optional<PreferenceValue> PreferencesStore::get(const std::string& key) const {
  auto found = m_values.find(key);
  if (found == m_values.end()) return std::nullopt;
  return found->second;
}

void PreferencesStore::set(const std::string& key, PreferenceValue value) {
  // Keeps a key in one map at a time, so a new typed value replaces a stored list or null.
  m_otherValues.erase(key);
  m_values.insert_or_assign(key, std::move(value));
  scheduleWrite();
}

void PreferencesStore::remove(const std::string& key) {
  // The sum makes both erases run; removing an unknown key queues no write.
  if (m_values.erase(key) + m_otherValues.erase(key) > 0) scheduleWrite();
}

void PreferencesStore::scheduleWrite() {
  m_dirty = true;
  if (m_writeQueued) return;  // one queued write carries every change
  m_writeQueued = true;
  tulo::postTask(m_context.get(), [this] {
    m_writeQueued = false;
    flush();
  });
}

std::string PreferencesStore::asidePath(const std::string& filePath) {
  return filePath + ".corrupt";
}

bool PreferencesStore::putAside() {
  const QString path = QString::fromStdString(m_filePath);
  const QString aside = QString::fromStdString(asidePath(m_filePath));
  // QFile::rename does not overwrite an existing target, so the older copy has to go first.
  QFile::remove(aside);  // the latest unparsable file is the one kept
  if (!QFile::rename(path, aside)) {
    qWarning("%s%s: cannot keep it as %s", kWriteError.data(), m_filePath.c_str(),
             qPrintable(aside));
    return false;
  }
  // Set as soon as the move succeeds: if the write that follows fails, the next flush does not try
  // to move a file that is gone.
  m_fileState = FileState::absent;
  return true;
}

bool PreferencesStore::flush() {
  if (!m_dirty) return true;
  if (m_fileState == FileState::unreadable) return false;
  if (m_fileState == FileState::unparsable && !putAside()) return false;
  Json document = Json::object();
  for (const auto& [key, value] : m_otherValues) document[key] = value;
  for (const auto& [key, value] : m_values) document[key] = toJson(value);
  // Invalid UTF-8 is replaced instead of throwing, which matters because the destructor also comes
  // through here.
  const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);

  const QString path = QString::fromStdString(m_filePath);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit()) {
    qWarning("%s%s (%s)", kWriteError.data(), m_filePath.c_str(), qPrintable(file.errorString()));
    return false;
  }
  // Cleared after the commit alone; each failing return above leaves the change pending for a
  // later flush.
  m_dirty = false;
  m_fileState = FileState::read;
  return true;
}

}  // namespace vorna
