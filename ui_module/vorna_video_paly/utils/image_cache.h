#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace vorna {

// `extension` in lower case when it is 1 to 8 letters or digits, else the
// empty text: such a text cannot add a folder or a parent to a path.
QString safeFileExtension(QString extension);

// The module's cache of network pictures: one file per address (named by the
// MD5 of the address, with the picture's extension) under
// `appPath().cachePath` + "/images", fetched once per address with the
// headers given; callers asking for an address whose fetch is still running
// wait for that fetch instead of starting another. The cache never writes
// anywhere before the application folders are known. UI event loop only.
class ImageCache {
 public:
  static constexpr char kFolder[] = "images";

  ImageCache();
  ~ImageCache();

  // The cached file of `url`, fetching it first when it is not cached yet;
  // none when the folder is unknown or the fetch fails.
  QCoro::Task<std::optional<QString>> getSingleFile(QString url,
                                                    std::map<std::string, std::string> headers);
  // The cached file of `url` when there is one.
  std::optional<QString> cachedFile(const QString& url) const;

  static ImageCache& instance();

 private:
  // A fetch under way and the callers waiting for its file.
  struct Fetch {
    std::optional<QString> result;
    std::vector<std::coroutine_handle<>> waiters;
  };
  struct JoinFetch;

  std::optional<QString> folder() const;
  QCoro::Task<std::optional<QString>> download(QString url,
                                               std::map<std::string, std::string> headers,
                                               QString dir);

  std::unique_ptr<QNetworkAccessManager> m_network;
  std::map<QString, std::shared_ptr<Fetch>> m_fetches;
};

}  // namespace vorna
