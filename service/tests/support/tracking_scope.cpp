/*
 * Swaps process-wide tracking state for a test's own and reads back what the collector received.
 * Construction starts the collector first, because the settings need its host, then resets the
 * globals; destruction undoes this.
 */
#include "tracking_scope.h"

#include "app/runtime.h"
#include "utils/settings.h"
#include "utils/sorn.h"

namespace tessel_vuder::testing {
namespace {

// Made on first use, then shared by later scopes.
TestCa& test_ca() {
  static TestCa ca("tracking");
  return ca;
}

}  // namespace

TrackingScope::TrackingScope(app::Runtime& runtime)
    : collector_(std::make_unique<HttpsCollector>(&test_ca().server())) {
  utils::sorn::internal::reset();
  utils::sorn::internal::init(false, {});
  app::Runtime::set_main(&runtime);
  utils::settings::Settings s = utils::settings::defaults();
  s.collect_host = collector_->host();
  s.ca_bundle = test_ca().ca_file().string();
  utils::settings::internal::set(s);
}

TrackingScope::~TrackingScope() {
  // Cleared first, since the caller's runtime may end soon after this scope.
  app::Runtime::set_main(nullptr);
  utils::sorn::internal::reset();
  utils::settings::internal::set(utils::settings::defaults());
}

std::vector<std::multimap<std::string, std::string>> TrackingScope::events_named(
    const std::string& name) const {
  std::vector<std::multimap<std::string, std::string>> out;
  for (const auto& target : collector_->targets()) {
    auto q = decode_query(target);
    // Events without an arg1 are skipped.
    if (auto it = q.find("arg1"); it != q.end() && it->second == name) out.push_back(q);
  }
  return out;
}

}  // namespace tessel_vuder::testing
