/*
 * Holds the service URLs of three environments and hands out those of the selected one.
 * Config::setEnv() first lets an optional JSON hosts file, named by an environment variable,
 * replace single URLs, and then selects the record by name. The getters read the selected record
 * from one shared state; before the first setEnv() they return the built-in prod URLs. Problems
 * with the file are logged and leave the URLs concerned as they were.
 */
#include "vorna_video_paly/config/config.h"

#include <QFile>
#include <QUrl>
#include <cstdlib>
#include <map>

#include "vorna_video_paly/config/config_keys.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/json.h"
#include "vorna_video_paly/utils/loopback_host.h"

namespace vorna {
namespace {

constexpr std::string_view kConfigTag = "Config";
constexpr std::string_view kNotePath = "/blm/aivideo-note-830/pc";

enum class Record { prod, pre, daily };

// Placeholder hosts under the reserved top-level domain "invalid": nothing
// reaches the network until a hosts file names the deployment's hosts.
const Env _prod{"https://drive-api.pexa.invalid", "https://note-api.pexa.invalid",
                "https://drive.pexa.invalid/", "https://note.pexa.invalid/blm/aivideo-note-830/pc"};
const Env _pre{"https://pre-drive-api.pexa.invalid", "https://pre-note-api.pexa.invalid",
               "https://pre-drive.pexa.invalid/",
               "https://pre-note.pexa.invalid/blm/aivideo-note-830/pc"};
const Env _daily{"http://daily-drive-api.pexa.invalid", "http://daily-note-api.pexa.invalid",
                 "http://daily-drive.pexa.invalid",
                 "http://daily-note.pexa.invalid/blm/aivideo-note-830/pc"};

// Names accepted by setEnv(). Two of them share the daily record; the hosts file has its own,
// shorter list of names in readHostsFile().
const std::map<std::string_view, Record> _envMap{
    {config_keys::kDev, Record::daily},
    {config_keys::kDaily, Record::daily},
    {config_keys::kPre, Record::pre},
    {config_keys::kProd, Record::prod},
};

struct State {
  // A working copy of the built-in records: the hosts file changes this map and leaves the
  // constants alone, so a fresh State has the defaults again.
  std::map<Record, Env> records{
      {Record::prod, _prod}, {Record::pre, _pre}, {Record::daily, _daily}};
  Record current = Record::prod;
  bool hostsFileRead = false;
};

State& state() {
  static State instance;
  return instance;
}

// The form every URL of a record must keep: TLS except in daily, whose plain
// URLs may only name this machine; the path each field allows.
bool keepsForm(Record record, std::string_view field, const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  // Only scheme, host, port and path may be present; a user name, a query or a fragment gets the
  // text refused.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
      url.hasFragment()) {
    return false;
  }
  if (record == Record::daily) {
    if (url.scheme() != "http" || !isLoopbackHost(url.host())) return false;
  } else if (url.scheme() != "https") {
    return false;
  }
  QString path = url.path();
  // The path must match exactly: the vorna URL ends in "/" in prod and pre but has no path at all
  // in daily, and the note page must have kNotePath. The two API hosts take no path, so even a
  // trailing "/" is refused there.
  if (field == config_keys::kVornaUrl) return path == (record == Record::daily ? "" : "/");
  if (field == config_keys::kNoteWebUrl)
    return path == QString::fromUtf8(kNotePath.data(), kNotePath.size());
  return path.isEmpty();
}

std::string* fieldOf(Env& env, std::string_view field) {
  if (field == config_keys::kApiHost) return &env.apiHost;
  if (field == config_keys::kNoteApiHost) return &env.noteApiHost;
  if (field == config_keys::kVornaUrl) return &env.vornaUrl;
  if (field == config_keys::kNoteWebUrl) return &env.noteWebUrl;
  return nullptr;
}

// Each field stands alone: a refused or unknown one is logged, and the others of the same object
// still apply.
void applyHostsEntry(State& s, Record record, const std::string& name, const Json& urls) {
  if (!urls.is_object()) {
    VnConsole::error("hosts file: " + name + " is not an object", kConfigTag);
    return;
  }
  for (const auto& [field, value] : urls.items()) {
    std::string* target = fieldOf(s.records[record], field);
    if (!target) {
      // The type test has to come before get<std::string>(), which throws for a value that is not
      // a string.
      VnConsole::error("hosts file: unknown key " + name + "." + field, kConfigTag);
    } else if (!value.is_string() || !keepsForm(record, field, value.get<std::string>())) {
      VnConsole::error("hosts file: " + name + "." + field + " refused, default kept", kConfigTag);
    } else {
      *target = value.get<std::string>();
    }
  }
}

void readHostsFile(State& s) {
  const char* path = std::getenv(Config::kHostsFileVariable.data());
  // An unset or empty variable is the normal case without a hosts file, so nothing is logged.
  if (!path || !*path) return;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) {
    VnConsole::error(std::string("hosts file unreadable: ") + path, kConfigTag);
    return;
  }
  QByteArray bytes = file.readAll();
  auto hosts = tryJSONDecode<JsonMap>(std::string_view(bytes.constData(), bytes.size()));
  if (!hosts) {
    VnConsole::error(std::string("hosts file is not a JSON object: ") + path, kConfigTag);
    return;
  }
  const std::map<std::string_view, Record> kRecordNames{{config_keys::kProd, Record::prod},
                                                        {config_keys::kPre, Record::pre},
                                                        {config_keys::kDaily, Record::daily}};
  // An unknown environment name skips only its own entry; the rest of the file is still read.
  for (const auto& [name, urls] : *hosts) {
    auto record = kRecordNames.find(name);
    if (record == kRecordNames.end()) {
      VnConsole::error("hosts file: unknown environment " + name, kConfigTag);
      continue;
    }
    applyHostsEntry(s, record->second, name, urls);
  }
}

}  // namespace

void Config::setEnv(std::optional<std::string_view> name) {
  State& s = state();
  if (!s.hostsFileRead) {
    // Set before the read, so the file is tried once per process state, even if it cannot be
    // opened or decoded.
    s.hostsFileRead = true;
    readHostsFile(s);
  }
  // No name and an unknown name both select prod.
  auto found = name ? _envMap.find(*name) : _envMap.end();
  s.current = found == _envMap.end() ? Record::prod : found->second;
  const Env& current = env();
  VnConsole::info("setEnv " + std::string(name.value_or("")) + " " + current.apiHost + " " +
                      current.noteApiHost + " " + current.vornaUrl,
                  kConfigTag);
}

// Every Record value has an entry in the map from the start, so at() finds it. The reference
// points into the shared state and must not be kept across resetForTesting(); the getters below
// return copies.
const Env& Config::env() {
  State& s = state();
  return s.records.at(s.current);
}

std::string Config::apiHost() {
  return env().apiHost;
}
std::string Config::noteApiHost() {
  return env().noteApiHost;
}
std::string Config::vornaUrl() {
  return env().vornaUrl;
}
std::string Config::noteWebUrl() {
  return env().noteWebUrl;
}

// Also clears the read flag, so the next setEnv() reads the hosts file again.
void Config::resetForTesting() {
  state() = State{};
}

}  // namespace vorna
