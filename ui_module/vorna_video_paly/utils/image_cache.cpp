/*
 * Turns a picture's address into the path of a file on disk. getSingleFile looks in the folder
 * first, then in m_fetches for a running fetch to join, and only then starts download. Both
 * cachedFile and download name the file by the MD5 of the address, so the two must build that name
 * alike. m_fetches has no lock and relies on the single event loop.
 */
#include "vorna_video_paly/utils/image_cache.h"

#include <qcoro/qcorosignal.h>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <utility>

#include "tulo/ui/http_overrides.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"

namespace vorna {
namespace {

// The declared type wins over the address: "image/JPEG; q=1" is cut at the semicolon and lowered,
// giving "jpg". An unlisted type falls back to the suffix of the URL's path, which leaves out the
// query, so "/a/b.PNG?w=1" gives "png".
QString extensionOf(const QNetworkReply& reply, const QUrl& url) {
  const QString type =
      reply.header(QNetworkRequest::ContentTypeHeader).toString().section(';', 0, 0).trimmed();
  static const std::map<QString, QString> known = {
      {"image/jpeg", "jpg"}, {"image/png", "png"}, {"image/webp", "webp"},
      {"image/gif", "gif"},  {"image/bmp", "bmp"}, {"image/svg+xml", "svg"}};
  if (auto it = known.find(type.toLower()); it != known.end()) return it->second;
  return safeFileExtension(QFileInfo(url.path()).suffix());
}

}  // namespace

// Suspends a caller until the fetch it joined has finished.
struct ImageCache::JoinFetch {
  // Shared ownership keeps the result readable after getSingleFile has erased the map entry.
  std::shared_ptr<Fetch> fetch;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> caller) { fetch->waiters.push_back(caller); }
  std::optional<QString> await_resume() const { return fetch->result; }
};

QString safeFileExtension(QString extension) {
  extension = extension.toLower();
  // Lowering comes first, so "JPEG" passes as "jpeg", while "tar.gz" fails on its dot.
  static const QRegularExpression valid("^[a-z0-9]{1,8}$");
  return valid.match(extension).hasMatch() ? extension : QString();
}

// Defined here because destroying the unique_ptr needs the complete QNetworkAccessManager, which
// the header only declares.
ImageCache::ImageCache() = default;
ImageCache::~ImageCache() = default;

ImageCache& ImageCache::instance() {
  static auto* cache = new ImageCache;
  return *cache;
}

std::optional<QString> ImageCache::folder() const {
  const auto& root = appPath().cachePath;
  if (!root || root->empty()) return std::nullopt;
  return QDir(QString::fromStdString(*root)).filePath(kFolder);
}

std::optional<QString> ImageCache::cachedFile(const QString& url) const {
  const auto dir = folder();
  if (!dir) return std::nullopt;
  const QString name = QString::fromStdString(CommonUtil::generateMd5(url.toStdString()));
  // A picture without a known extension is stored under the bare name, hence the two filters.
  const QStringList found = QDir(*dir).entryList({name, name + ".*"}, QDir::Files, QDir::Name);
  if (found.isEmpty()) return std::nullopt;
  return QDir(*dir).filePath(found.first());
}

QCoro::Task<std::optional<QString>> ImageCache::getSingleFile(
    QString url, std::map<std::string, std::string> headers) {
  const auto dir = folder();
  if (!dir) {
    VnConsole::error("the picture cache has no folder yet", "ImageCache", false);
    co_return std::nullopt;
  }
  if (auto cached = cachedFile(url)) co_return cached;
  if (auto running = m_fetches.find(url); running != m_fetches.end()) {
    JoinFetch join{running->second};
    co_return co_await join;
  }

  auto fetch = std::make_shared<Fetch>();
  // Registered before the download starts, so a call arriving while it is suspended joins it.
  m_fetches[url] = fetch;
  auto downloading = download(url, std::move(headers), *dir);
  fetch->result = co_await std::move(downloading);
  // The entry goes before the waiters resume: a waiter that asks for the same address again then
  // finds the file, or starts a new fetch after a failure, instead of joining a finished one.
  m_fetches.erase(url);
  for (std::coroutine_handle<> waiter : std::exchange(fetch->waiters, {})) waiter.resume();
  co_return fetch->result;
}

QCoro::Task<std::optional<QString>> ImageCache::download(QString url,
                                                         std::map<std::string, std::string> headers,
                                                         QString dir) {
  if (!m_network) m_network.reset(tulo::ui::createHttpClient());
  const QUrl address(url);
  QNetworkRequest request(address);
  bool withCookie = false;
  for (const auto& [name, value] : headers) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    withCookie =
        withCookie || QString::fromStdString(name).compare("cookie", Qt::CaseInsensitive) == 0;
  }
  // A login cookie never follows a redirect to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       withCookie ? QNetworkRequest::SameOriginRedirectPolicy
                                  : QNetworkRequest::NoLessSafeRedirectPolicy);
  // The reply can be destroyed while this coroutine is suspended; the QPointer then reads null.
  QPointer<QNetworkReply> reply = m_network->get(request);
  co_await qCoro(reply.data(), &QNetworkReply::finished);
  if (!reply) co_return std::nullopt;
  // Deletion waits for the event loop, so the reply stays usable below as long as nothing there
  // suspends.
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A reply without an HTTP status reads as 0 and counts as failed.
  if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
    VnConsole::error("picture fetch failed: " + reply->errorString().toStdString(), "ImageCache",
                     false);
    co_return std::nullopt;
  }
  const QByteArray body = reply->readAll();
  if (!QDir().mkpath(dir)) co_return std::nullopt;
  QString name = QString::fromStdString(CommonUtil::generateMd5(url.toStdString()));
  if (const QString extension = extensionOf(*reply, address); !extension.isEmpty())
    name += "." + extension;
  const QString path = QDir(dir).filePath(name);
  // QSaveFile puts the file in place only on commit, so cachedFile cannot find a half-written
  // picture under this name.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
    co_return std::nullopt;
  co_return path;
}

}  // namespace vorna
