#include "fake_cloud/fake_cloud.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fake_cloud {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kBasePlaceholder = "{{base}}";
// A silent answer gives up after this long even when nobody stops it.
constexpr auto kSilentLimit = std::chrono::seconds(60);

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("fake_cloud: cannot read " + path.string());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One answer of a routes file.
Answer answerFromJson(const Json& json, const std::filesystem::path& folder) {
  Answer answer;
  if (json.value("drop", false)) answer.kind = Answer::Kind::drop;
  if (json.value("silent", false)) answer.kind = Answer::Kind::silent;
  if (json.contains("held")) {
    answer.kind = Answer::Kind::held;
    answer.gate = json.at("held").get<std::string>();
  }
  answer.status = json.value("status", 200);
  if (json.contains("headers")) {
    for (const auto& pair : json.at("headers")) {
      answer.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
  }
  if (json.contains("body_file"))
    answer.body = readFile(folder / json.at("body_file").get<std::string>());
  if (json.contains("body")) {
    const Json& body = json.at("body");
    answer.body = body.is_string() ? body.get<std::string>() : body.dump();
  }
  answer.contentType = json.value("content_type", std::string("application/json"));
  return answer;
}

struct Script {
  Route route;
  std::vector<Answer> answers;
  std::size_t next = 0;
};

}  // namespace

Answer Answer::reply(std::string body, int status, std::string contentType,
                     std::vector<std::pair<std::string, std::string>> headers) {
  Answer answer;
  answer.status = status;
  answer.headers = std::move(headers);
  answer.body = std::move(body);
  answer.contentType = std::move(contentType);
  return answer;
}

Answer Answer::page(std::string html) {
  return reply(std::move(html), 200, "text/html");
}

Answer Answer::held(std::string gate, std::string body, int status) {
  Answer answer = reply(std::move(body), status);
  answer.kind = Kind::held;
  answer.gate = std::move(gate);
  return answer;
}

Answer Answer::dropped() {
  Answer answer;
  answer.kind = Kind::drop;
  return answer;
}

Answer Answer::silent() {
  Answer answer;
  answer.kind = Kind::silent;
  return answer;
}

std::optional<std::string> ReceivedRequest::header(const std::string& lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return value;
  }
  return std::nullopt;
}

std::optional<std::string> ReceivedRequest::queryValue(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct FakeCloud::Impl {
  Options options;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Told once the server's worker threads are all made, or once it stopped
  // without making them.
  std::once_flag startedOnce;
  std::promise<void> started;
  void tellStarted() {
    std::call_once(startedOnce, [this] { started.set_value(); });
  }

  mutable std::mutex mutex;
  std::condition_variable released;
  std::vector<Script> scripts;
  std::vector<ReceivedRequest> received;
  std::uint64_t generation = 0;
  bool stopping = false;
  std::vector<std::string> releasedGates;
  std::map<std::string, std::size_t> waiting;
  // Gates that hold a route's answers, by "METHOD PATH".
  std::map<std::string, std::string> holds;
  // Where transfers of a media file end, by its path.
  std::map<std::string, std::size_t> cuts;

  void control(const httplib::Request& request, httplib::Response& response);
  void cutTransfer(const httplib::Request& request, httplib::Response& response);

  void handle(const httplib::Request& request, httplib::Response& response,
              std::vector<FormPart> parts = {});
  ReceivedRequest record(const httplib::Request& request);
  // The caller holds `mutex`.
  std::optional<Answer> takeAnswer(const ReceivedRequest& request);
  void writeLog(const ReceivedRequest& request);
  // Both wait on `lock` (of `mutex`) until a reset after `taken`, the
  // generation the answer was taken in, or the stop.
  void waitSilently(std::unique_lock<std::mutex>& lock, std::uint64_t taken);
  void waitForGate(std::unique_lock<std::mutex>& lock, const std::string& gate,
                   std::uint64_t taken);
};

ReceivedRequest FakeCloud::Impl::record(const httplib::Request& request) {
  ReceivedRequest seen;
  seen.method = request.method;
  seen.path = request.path;
  // The query in the order the client wrote it (params is sorted by key).
  const auto mark = request.target.find('?');
  if (mark != std::string::npos) {
    std::stringstream pairs(request.target.substr(mark + 1));
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
      if (pair.empty()) continue;
      const auto equals = pair.find('=');
      const std::string key = pair.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
      seen.query.emplace_back(httplib::detail::decode_url(key, true),
                              httplib::detail::decode_url(value, true));
    }
  } else {
    for (const auto& [key, value] : request.params) seen.query.emplace_back(key, value);
  }
  for (const auto& [name, value] : request.headers) {
    // The server's own notes about the connection are not headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    seen.headers.emplace_back(lower(name), value);
    if (lower(name) == "cookie") seen.hadCookie = true;
  }
  seen.body = request.body;
  return seen;
}

// The key's value of a request: the query parameter, else the JSON body's
// member.
static std::optional<std::string> keyValue(const ReceivedRequest& request, const std::string& key) {
  if (auto value = request.queryValue(key)) return value;
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_object() && body.contains(key)) {
    const Json& value = body.at(key);
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  return std::nullopt;
}

std::optional<Answer> FakeCloud::Impl::takeAnswer(const ReceivedRequest& request) {
  Script* best = nullptr;
  for (auto& script : scripts) {
    if (script.route.method != request.method || script.route.path != request.path) continue;
    if (script.route.key) {
      if (keyValue(request, script.route.key->first) != script.route.key->second) continue;
      const bool rest = std::all_of(
          script.route.moreKeys.begin(), script.route.moreKeys.end(),
          [&](const auto& key) { return keyValue(request, key.first) == key.second; });
      if (!rest) continue;
      best = &script;
      break;
    }
    if (!best) best = &script;
  }
  if (!best || best->answers.empty()) return std::nullopt;
  Answer answer = best->answers[std::min(best->next, best->answers.size() - 1)];
  ++best->next;
  return answer;
}

void FakeCloud::Impl::writeLog(const ReceivedRequest& request) {
  if (!options.logFile) return;
  Json line = Json::object();
  line["method"] = request.method;
  line["path"] = request.path;
  Json query = Json::object();
  for (const auto& [key, value] : request.query) query[key] = value;
  line["query"] = query;
  Json names = Json::array();
  for (const auto& header : request.headers) names.push_back(header.first);
  line["headers"] = names;
  line["cookie"] = request.hadCookie;
  std::ofstream file(*options.logFile, std::ios::app);
  file << line.dump() << '\n';
}

void FakeCloud::Impl::waitSilently(std::unique_lock<std::mutex>& lock, std::uint64_t taken) {
  released.wait_for(lock, kSilentLimit, [&] { return stopping || generation != taken; });
}

void FakeCloud::Impl::waitForGate(std::unique_lock<std::mutex>& lock, const std::string& gate,
                                  std::uint64_t taken) {
  const auto open = [&] {
    return stopping || generation != taken ||
           std::find(releasedGates.begin(), releasedGates.end(), gate) != releasedGates.end();
  };
  ++waiting[gate];
  released.wait_for(lock, kSilentLimit, open);
  --waiting[gate];
}

void FakeCloud::Impl::control(const httplib::Request& request, httplib::Response& response) {
  const std::string action = request.matches[1];
  const auto param = [&](const char* name) { return request.get_param_value(name); };
  response.status = 200;
  if (action == "release" && !param("gate").empty()) {
    std::lock_guard lock(mutex);
    releasedGates.push_back(param("gate"));
    released.notify_all();
  } else if (action == "hold" && !param("method").empty() && param("path").starts_with('/') &&
             !param("gate").empty()) {
    std::lock_guard lock(mutex);
    holds[param("method") + " " + param("path")] = param("gate");
  } else if (action == "cut" && param("path").starts_with('/') && !param("bytes").empty() &&
             param("bytes").find_first_not_of("0123456789") == std::string::npos &&
             param("bytes").size() < 16) {
    std::lock_guard lock(mutex);
    cuts[param("path")] = std::stoull(param("bytes"));
  } else {
    response.status = 400;
  }
  response.set_content(response.status == 200 ? "ok" : "bad control request", "text/plain");
}

// A transfer of a cut media file sends what lies before the cut, then closes
// the connection.
void FakeCloud::Impl::cutTransfer(const httplib::Request& request, httplib::Response& response) {
  std::size_t limit = 0;
  {
    std::lock_guard lock(mutex);
    const auto cut = cuts.find(request.path);
    if (cut == cuts.end()) return;
    limit = cut->second;
  }
  // The file is in the body here; served from a provider instead, so that
  // the transfer can end early (ranges are still cut out of it).
  auto file = std::make_shared<std::string>(std::move(response.body));
  response.body.clear();
  const std::string type = response.get_header_value("Content-Type");
  response.headers.erase("Content-Type");
  response.set_content_provider(
      file->size(), type,
      [file, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= limit) return false;
        const std::size_t allowed = std::min(length, limit - offset);
        return sink.write(file->data() + offset, allowed) && allowed == length;
      });
}

void FakeCloud::Impl::handle(const httplib::Request& request, httplib::Response& response,
                             std::vector<FormPart> parts) {
  ReceivedRequest seen = record(request);
  seen.parts = std::move(parts);
  writeLog(seen);
  // The answer is taken and its waits begin under one hold of the lock: a
  // reset in between would otherwise go unseen, and the request would wait
  // for a gate or a reset that never comes.
  std::unique_lock lock(mutex);
  received.push_back(seen);
  const std::uint64_t taken = generation;
  std::optional<Answer> answer = takeAnswer(seen);
  if (!answer) {
    response.status = 404;
    response.set_content(R"({"status":404,"code":404,"message":"no such route"})",
                         "application/json");
    return;
  }
  switch (answer->kind) {
    case Answer::Kind::silent:
      waitSilently(lock, taken);
      [[fallthrough]];
    case Answer::Kind::drop:
      // Announces a body and then closes without sending it.
      response.set_content_provider(
          64, "application/json",
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    case Answer::Kind::held:
      waitForGate(lock, answer->gate, taken);
      break;
    case Answer::Kind::reply:
      break;
  }
  if (const auto held = holds.find(seen.method + " " + seen.path); held != holds.end()) {
    // A copy: the wait lets go of the lock, and a reset meanwhile clears holds.
    const std::string gate = held->second;
    waitForGate(lock, gate, taken);
  }
  lock.unlock();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  response.status = answer->status;
  for (const auto& [name, value] : answer->headers) {
    response.headers.emplace(name, replaceAll(value, kBasePlaceholder, base));
  }
  response.set_content(replaceAll(answer->body, kBasePlaceholder, base), answer->contentType);
}

FakeCloud::FakeCloud(Options options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
  auto& server = m_impl->server;
  // One request per connection: idle keep-alive connections would hold the
  // server's worker threads.
  server.set_keep_alive_max_count(1);
  Impl* impl = m_impl.get();
  const auto handler = [impl](const httplib::Request& request, httplib::Response& response) {
    impl->handle(request, response);
  };
  const std::filesystem::path media = m_impl->options.fixtureDir / "media";
  if (!m_impl->options.fixtureDir.empty() && std::filesystem::is_directory(media)) {
    server.set_mount_point("/media", media.string());
    // Media requests are recorded too (the player's headers show there).
    server.set_file_request_handler(
        [impl](const httplib::Request& request, httplib::Response& response) {
          ReceivedRequest seen = impl->record(request);
          impl->writeLog(seen);
          {
            std::lock_guard lock(impl->mutex);
            impl->received.push_back(std::move(seen));
          }
          impl->cutTransfer(request, response);
        });
  }
  // Control requests of a script (see the header).
  // (A handler with a content reader, as POST handlers with one are looked
  // at first.)
  server.Post("/_fake_cloud/(release|hold|cut)",
              [impl](const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader&) { impl->control(request, response); });
  // Media files (mount point) are looked up before these handlers.
  server.Get(".*", handler);
  // A POST body is read here, so that the parts of a multipart form keep
  // their order (the parsed form is a map).
  server.Post(".*", [impl](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
    httplib::Request read = request;
    std::vector<FormPart> parts;
    if (request.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back(FormPart{header.name, header.filename, header.content_type, ""});
            return true;
          },
          [&](const char* data, std::size_t length) {
            parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t length) {
        read.body.append(data, length);
        return true;
      });
    }
    impl->handle(read, response, std::move(parts));
  });
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);

  const std::filesystem::path routes = m_impl->options.fixtureDir / "routes.json";
  if (!m_impl->options.fixtureDir.empty() && std::filesystem::exists(routes)) {
    loadRoutes(routes, m_impl->options.fixtureDir);
  }
  m_impl->port = server.bind_to_any_port(kHost);
  if (m_impl->port <= 0) throw std::runtime_error("fake_cloud: cannot bind 127.0.0.1");
  // The server makes its pool of worker threads on its own thread, after it
  // reports running: the constructor returns once the pool is made, so that
  // no thread of the server starts while its user goes on (a test that counts
  // the process's threads finds the server's all there from the start).
  server.new_task_queue = [impl]() -> httplib::TaskQueue* {
    auto* pool = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
    impl->tellStarted();
    return pool;
  };
  std::future<void> started = m_impl->started.get_future();
  m_impl->thread = std::thread([impl] {
    impl->server.listen_after_bind();
    impl->tellStarted();
  });
  started.wait();
}

FakeCloud::~FakeCloud() {
  stop();
}

int FakeCloud::port() const {
  return m_impl->port;
}

std::string FakeCloud::baseUrl() const {
  return std::string("http://") + kHost + ":" + std::to_string(m_impl->port);
}

void FakeCloud::script(Route route, std::vector<Answer> answers) {
  std::lock_guard lock(m_impl->mutex);
  auto& scripts = m_impl->scripts;
  scripts.erase(std::remove_if(scripts.begin(), scripts.end(),
                               [&](const Script& s) {
                                 return s.route.method == route.method &&
                                        s.route.path == route.path && s.route.key == route.key &&
                                        s.route.moreKeys == route.moreKeys;
                               }),
                scripts.end());
  // Keyed routes are looked at first.
  Script entry{std::move(route), std::move(answers), 0};
  if (entry.route.key) {
    scripts.insert(scripts.begin(), std::move(entry));
  } else {
    scripts.push_back(std::move(entry));
  }
}

void FakeCloud::loadRoutes(const std::filesystem::path& routesFile,
                           const std::filesystem::path& folder) {
  Json routes = Json::parse(readFile(routesFile));
  for (const auto& item : routes.at("routes")) {
    Route route;
    route.method = item.at("method").get<std::string>();
    route.path = item.at("path").get<std::string>();
    if (item.contains("key")) {
      // [name, value], or a list of such pairs that must all match.
      const Json& key = item.at("key");
      std::vector<std::pair<std::string, std::string>> keys;
      if (key.at(0).is_array()) {
        for (const auto& pair : key)
          keys.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
      } else {
        keys.emplace_back(key.at(0).get<std::string>(), key.at(1).get<std::string>());
      }
      route.key = keys.front();
      route.moreKeys.assign(keys.begin() + 1, keys.end());
    }
    std::vector<Answer> answers;
    for (const auto& answer : item.at("answers")) answers.push_back(answerFromJson(answer, folder));
    script(std::move(route), std::move(answers));
  }
}

void FakeCloud::hold(const std::string& method, const std::string& path,
                     const std::string& gate) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->holds[method + " " + path] = gate;
}

void FakeCloud::cutMedia(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->cuts[path] = bytes;
}

void FakeCloud::release(const std::string& gate) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->releasedGates.push_back(gate);
  m_impl->released.notify_all();
}

std::size_t FakeCloud::heldCount(const std::string& gate) const {
  std::lock_guard lock(m_impl->mutex);
  auto found = m_impl->waiting.find(gate);
  return found == m_impl->waiting.end() ? 0 : found->second;
}

void FakeCloud::reset() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->scripts.clear();
  m_impl->received.clear();
  m_impl->releasedGates.clear();
  m_impl->holds.clear();
  m_impl->cuts.clear();
  ++m_impl->generation;
  m_impl->released.notify_all();
}

std::vector<ReceivedRequest> FakeCloud::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->received;
}

std::size_t FakeCloud::requestCount() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->received.size();
}

void FakeCloud::stop() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stopping = true;
    m_impl->released.notify_all();
  }
  m_impl->server.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

}  // namespace fake_cloud
