#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A local stand-in for the cloud-drive service: an HTTP server on 127.0.0.1
// (a free port) that answers each scripted route with its sequence of
// answers and serves media files with byte ranges. POST requests to
// /_fake_cloud/release?gate=G, /_fake_cloud/hold?method=M&path=P&gate=G and
// /_fake_cloud/cut?path=P&bytes=N call release, hold and cutMedia (a script
// of the desktop host drives the service so). Used as a library by tests
// and as the program `fake_cloud` by the demo. The server runs on its own
// threads; every public member may be called from any thread.
namespace fake_cloud {

// One scripted answer.
struct Answer {
  enum class Kind {
    reply,   // status, headers and body
    drop,    // the connection closes before a complete answer
    silent,  // no answer until the client gives up (or the server stops)
    held,    // the reply, sent once the test releases `gate`
  };
  Kind kind = Kind::reply;
  int status = 200;
  // Sent in order; a name may repeat ("set-cookie"). "{{base}}" becomes the
  // server's base URL, as in the body.
  std::vector<std::pair<std::string, std::string>> headers;
  // "{{base}}" in the body becomes the server's base URL.
  std::string body;
  std::string contentType = "application/json";
  // The gate a held answer waits for (see FakeCloud::release).
  std::string gate;

  // A reply with `body` (a JSON text unless `contentType` says otherwise).
  static Answer reply(std::string body, int status = 200,
                      std::string contentType = "application/json",
                      std::vector<std::pair<std::string, std::string>> headers = {});
  // An HTML page.
  static Answer page(std::string html);
  // The JSON reply `body`, sent once the test releases `gate`.
  static Answer held(std::string gate, std::string body, int status = 200);
  // The connection closes before a complete answer.
  static Answer dropped();
  // No answer until the client gives up (or the server stops).
  static Answer silent();
};

// Which requests a route answers: method and path, and optionally one key's
// value (and further keys' values), looked up in the query and then in a
// JSON object body.
struct Route {
  std::string method;  // upper case
  std::string path;
  std::optional<std::pair<std::string, std::string>> key;
  std::vector<std::pair<std::string, std::string>> moreKeys = {};  // only with `key`
};

// One part of a multipart form body.
struct FormPart {
  std::string name;
  std::string fileName;  // "" when the part names none
  std::string contentType;
  std::string content;
};

// A request as the server received it. Header values are kept in memory for
// tests only; the request log file never holds them.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;  // empty for a multipart form: see `parts`
  bool hadCookie = false;
  // The parts of a multipart form body, in the order they arrived.
  std::vector<FormPart> parts;

  std::optional<std::string> header(const std::string& lowerName) const;
  std::optional<std::string> queryValue(const std::string& name) const;
};

struct Options {
  // Folder of routes.json, the body files and media/ (may be empty).
  std::filesystem::path fixtureDir;
  // When set, one JSON line per request is appended to this file.
  std::optional<std::filesystem::path> logFile;
};

class FakeCloud {
 public:
  // Binds 127.0.0.1 on a free port, loads fixtureDir/routes.json when there is
  // one, and starts serving. Throws std::runtime_error when it cannot bind or
  // the routes file is malformed.
  explicit FakeCloud(Options options = {});
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>".
  std::string baseUrl() const;

  // Replaces the answers of a route (the last answer repeats).
  void script(Route route, std::vector<Answer> answers);
  // Loads routes from a routes file (see the README of the fixtures) on top
  // of the current ones; body files are read relative to `folder`.
  void loadRoutes(const std::filesystem::path& routesFile, const std::filesystem::path& folder);
  // Forgets every script and every received request; held answers go out.
  void reset();
  // Sends the held answers waiting for `gate`, and those that reach it later.
  void release(const std::string& gate);
  // How many requests wait for `gate` now.
  std::size_t heldCount(const std::string& gate) const;
  // Holds the answers of every route with this method and path behind
  // `gate` from now on, until `release(gate)`.
  void hold(const std::string& method, const std::string& path, const std::string& gate);
  // Transfers of the media file at `path` ("/media/...") from now on end,
  // the connection closed, once the bytes before file offset `bytes` are
  // sent.
  void cutMedia(const std::string& path, std::size_t bytes);

  std::vector<ReceivedRequest> requests() const;
  std::size_t requestCount() const;

  // Stops serving; silent answers end. Called by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace fake_cloud
