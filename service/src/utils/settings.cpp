/*
 * Builds one settings record from built-in defaults overlaid with registry values, and hands out a
 * reference to it. get fills the record on its first call under a mutex and later calls answer
 * from memory, so a registry change takes effect at the next start. read walks a table that ties
 * value names to fields, and a value that cannot be used leaves the default in place.
 */
#include "utils/settings.h"

#include <memory>
#include <mutex>
#include <vector>

#include "pexa/win/registry.h"
#include "pexa/win/wide_text.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/win_error.h"

namespace tessel_vuder::utils::settings {
namespace {

namespace win = pexa::win;
constexpr auto kTarget = log_targets::kSettings;

struct Row {
  std::u16string_view name;
  std::string Settings::*field;
};

// A field without a row here keeps its default whatever the registry holds.
const Row kRows[] = {
    {u"update_host", &Settings::update_host},
    {u"update_pre_host", &Settings::update_pre_host},
    {u"collect_host", &Settings::collect_host},
    {u"ca_bundle", &Settings::ca_bundle},
    {u"reporting_key", &Settings::reporting_key},
    {u"reporting_library", &Settings::reporting_library},
};

std::mutex g_mutex;
std::unique_ptr<Settings> g_settings;

}  // namespace

Settings defaults() {
  Settings s;
  s.update_host = "update.pexa-cloud-drive.example";
  s.update_pre_host = "update-pre.pexa-cloud-drive.example";
  s.collect_host = "collect.pexa-cloud-drive.example";
  s.reporting_key = "5e8b0d92fb6e47c1";
  return s;
}

// The reference outlives the lock, which works because a published record is neither changed nor
// freed while the program runs; set retires it instead.
const Settings& get() {
  std::lock_guard lock(g_mutex);
  if (!g_settings) g_settings = std::make_unique<Settings>(internal::read());
  return *g_settings;
}

namespace internal {

Settings read() {
  Settings s = defaults();
  auto key =
      win::RegKey::Open(win::RegRoot::LocalMachine, kKey, win::kRegRead, win::RegView::Bits64);
  if (!key) return s;
  for (const Row& row : kRows) {
    const std::string name = win::ToUtf8Lenient(row.name);
    auto value = key->QueryValue(row.name);
    if (!value) {
      // A missing value is the normal case and falls back to the default without a log line.
      if (value.error() != win::error::kFileNotFound) {
        log::warn(kTarget, "setting {} not read: {}", name, win_error_text(value.error()));
      }
      continue;
    }
    if (value->type != win::RegType::String) {
      log::warn(kTarget, "setting {} not read: {}", name,
                win_error_text(win::error::kUnsupportedType));
      continue;
    }
    std::u16string units = win::RegUnits(value->data);
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    // An existing but empty value replaces the default with an empty text.
    s.*row.field = win::ToUtf8Lenient(units);
    log::info(kTarget, "setting {} taken from the registry", name);
  }
  return s;
}

void set(Settings settings) {
  std::lock_guard lock(g_mutex);
  // Earlier answers stay valid: the old record is kept, not freed.
  static std::vector<std::unique_ptr<Settings>> retired;
  if (g_settings) retired.push_back(std::move(g_settings));
  g_settings = std::make_unique<Settings>(std::move(settings));
}

}  // namespace internal

}  // namespace tessel_vuder::utils::settings
