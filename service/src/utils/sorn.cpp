/*
 * Builds tracking URLs and sends them as HTTPS requests, dropping the outcome. init loads or
 * creates a device id and stores it with the command-line pairs and the first globals in one
 * mutex-guarded state. collect merges that state with an event's own parameters into a query,
 * event sends the URL in the background, and block_event lets the caller await the request.
 * init_globals should run first, since until then the id goes out as "none" and the command-line
 * pairs are missing.
 */
#include "utils/sorn.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>

#include "app/app.h"
#include "app/runtime.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/http_client.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/reg.h"
#include "utils/settings.h"

namespace tessel_vuder::utils::sorn {
namespace {

namespace win = pexa::win;
constexpr auto kTarget = log_targets::kSorn;

constexpr std::u16string_view kDeviceIdKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
constexpr std::u16string_view kDeviceIdValue = u"zarn";

// The tracking identity of this program.
constexpr std::string_view kA = "vedoredodurav";
constexpr std::string_view kB = "svc";
constexpr std::string_view kEvCt = "vedoredodurav";
constexpr std::string_view kAppId = "4c7e2a9f0b31";
constexpr std::string_view kEventId = "19999";

const std::pair<std::string_view, std::string_view> kFirstGlobals[] = {
    {"project_id", "zadoruroz-uzizire-riz"},
    {"updater_version", "1.2.5"},
};

// The mutex guards the three other members; collect reads them under one lock, so a URL never
// mixes two states.
struct State {
  std::mutex mutex;
  std::string device_id;
  EventParams command_line;
  EventParams globals;
};

State& state() {
  static State s;
  return s;
}

// Sets one global under the state's lock. A key already present takes the new
// value in its place: the later pair would win anyway, and the list stays
// bounded in a service that runs for months.
void set_global(State& s, std::string_view key, std::string_view value) {
  auto it = std::find_if(s.globals.begin(), s.globals.end(),
                         [&](const auto& p) { return p.first == key; });
  if (it != s.globals.end()) {
    it->second = value;
  } else {
    s.globals.emplace_back(key, value);
  }
}

// The device id as it goes out ("none" when empty), announced on the console.
std::string announced_id(const std::string& device_id) {
  std::string id = device_id.empty() ? std::string("none") : device_id;
  console::print_line("get_mirod >> " + id);
  return id;
}

// Inserts or replaces, so a later layer overrides an earlier one.
void put(std::map<std::string, std::string>& query, std::string_view key, std::string value) {
  query.insert_or_assign(std::string(key), std::move(value));
}

std::map<std::string, std::string> to_map(const EventParams& params) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : params) out.insert_or_assign(k, v);
  return out;
}

EventParams command_line_pairs(const app::CmdArgs& args) {
  return {{"args_mode", args.mode}, {"args_action", args.action}, {"args_uact", args.uact},
          {"args_uenv", args.uenv}, {"args_stage", args.stage},   {"args_ver", args.ver}};
}

http::Request tracking_request(std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.connect_timeout = clock::scaled(internal::kConnectTimeout);
  request.timeout = clock::scaled(internal::kRequestTimeout);
  return request;
}

std::atomic<std::size_t> g_in_flight{0};

// Sends one tracking request; its outcome is dropped.
asio::awaitable<void> send(std::string url) {
  (void)co_await http::perform(tracking_request(std::move(url)));
}

// The background form of `send`, counted while it runs.
asio::awaitable<void> send_counted(std::string url) {
  // The destructor lowers the count on each way out of the body, an exception from the request
  // included.
  struct Done {
    ~Done() { g_in_flight.fetch_sub(1); }
  } done;
  co_await send(std::move(url));
}

}  // namespace

void init_globals(bool is_elevated) {
  internal::init(is_elevated, command_line_pairs(app::App::get()->cmd_args));
}

// The machine-wide id wins over the user's, and an empty stored value counts as missing. A new id
// goes to the machine hive when elevated and to the user's otherwise.
std::string load_mirod(bool is_elevated) {
  auto found =
      reg::read_string(win::RegRoot::LocalMachine, kDeviceIdKey, kDeviceIdValue).value_or("");
  if (found.empty())
    found = reg::read_string(win::RegRoot::CurrentUser, kDeviceIdKey, kDeviceIdValue).value_or("");
  if (!found.empty()) return found;
  std::string id = internal::new_device_id();
  // A failed write is ignored: the new id serves this run, but the next start finds nothing stored
  // and makes another. Widening char by char is correct because the id is ASCII.
  const auto root = is_elevated ? win::RegRoot::LocalMachine : win::RegRoot::CurrentUser;
  (void)reg::write_string(root, kDeviceIdKey, kDeviceIdValue, std::u16string(id.begin(), id.end()));
  return id;
}

std::string get_mirod() {
  std::string id;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    id = s.device_id;
  }
  return announced_id(id);
}

void extend_globals(const EventParams& params) {
  State& s = state();
  // One lock for the whole list, so a concurrent collect sees all of it or none.
  std::lock_guard lock(s.mutex);
  for (const auto& [key, value] : params) set_global(s, key, value);
}

// Later layers replace earlier ones: the event's params, then the globals, then the fixed fields,
// then the command-line pairs. A param type=click thus goes out as type=event, while a param whose
// key no later layer uses passes through.
std::string collect(std::string_view name, const std::map<std::string, std::string>& params) {
  std::map<std::string, std::string> query = params;
  State& s = state();
  // Held until the function returns, so settings::get takes its own mutex inside this one; code
  // that took them in the reverse order could deadlock.
  std::unique_lock lock(s.mutex);
  for (const auto& [key, value] : s.globals) put(query, key, value);

  const std::string event_name(name);
  put(query, "arg1", event_name);
  put(query, "arg1_h5", event_name);
  put(query, "event_id", std::string(kEventId));
  put(query, "type", "event");
  put(query, "lt", "event");
  put(query, "c_lt", "event");

  const std::string spm = fmt::format("{}.{}.0.0", kA, kB);
  put(query, "appid", std::string(kAppId));
  put(query, "a", std::string(kA));
  put(query, "b", std::string(kB));
  put(query, "stat_a", std::string(kA));
  put(query, "stat_b", std::string(kB));
  put(query, "ev_ct", std::string(kEvCt));
  put(query, "spm", spm);
  put(query, "spm-cnt", spm);
  put(query, "event_id", query["event_id"]);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock::system_now().time_since_epoch());
  put(query, "time", std::to_string(now.count()));
  // Uses the stored id directly, since get_mirod would lock the same mutex a second time, which
  // std::mutex does not allow.
  const std::string device_id = announced_id(s.device_id);
  for (std::string_view key : {"zarn", "ds", "uid", "sid"}) put(query, key, device_id);

  for (const auto& [key, value] : s.command_line) put(query, key, value);

  std::string url = "https://" + settings::get().collect_host + "/collect";
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator;
    url += internal::form_encode(key);
    url += '=';
    url += internal::form_encode(value);
    separator = '&';
  }
  return url;
}

void event(std::string_view name, const EventParams& params) {
  // Built on the calling thread, so the time and the globals are those of the call and not of the
  // later send.
  std::string url = collect(name, to_map(params));
  log::debug(kTarget, "sorn::event arg1={} url={}", name, url);
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) return;  // no runtime to send from: the event is dropped
  // Counted before the spawn so that in_flight includes an event still waiting to start;
  // send_counted takes it off again.
  g_in_flight.fetch_add(1);
  asio::co_spawn(runtime->executor(), send_counted(std::move(url)), asio::detached);
}

// Takes its arguments by value because the coroutine may be resumed after the caller's own objects
// are gone. collect has released its lock before the co_await.
asio::awaitable<void> block_event(std::string name, EventParams params) {
  std::string url = collect(name, to_map(params));
  const auto start = clock::steady_now();
  console::print_line("sorn-block_event arg1=" + name);
  co_await send(std::move(url));
  const auto used =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock::steady_now() - start);
  log::debug(kTarget, "sorn-block_event arg1={} done!! used: {}ms ", name, used.count());
}

namespace internal {

void init(bool is_elevated, EventParams command_line) {
  std::string id = load_mirod(is_elevated);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.device_id = std::move(id);
  s.command_line = std::move(command_line);
  for (const auto& [key, value] : kFirstGlobals) set_global(s, key, value);
}

std::size_t in_flight() {
  return g_in_flight.load();
}

// The count of requests in flight is left as it is, since running sends will still lower it.
void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.device_id.clear();
  s.command_line.clear();
  s.globals.clear();
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (kept) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Works byte by byte: é in UTF-8 is C3 A9 and becomes %C3%A9, while a literal + becomes %2B
      // and stays distinct from an encoded space.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string new_device_id() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // Without OpenSSL's generator, the system's random device still gives an id.
    std::random_device rd;
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  // Stamps the version 4 and variant bits of a random UUID: AB in byte 6 becomes 4B, and FF in
  // byte 8 becomes BF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

}  // namespace internal

}  // namespace tessel_vuder::utils::sorn
