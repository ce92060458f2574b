#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace vorna {

// `extension` in lower case when it is 1 to 8 letters or digits, else the
// empty text: such a text cannot add a folder or a parent to a path.
QString safeFileExtension(QString extension);

// The module's cache of network pictures: one file per address (named by the
// MD5 of the address, with the picture's extension) under
// `appPath().cachePath` + "/images", fetched once per address with the
// headers given. The cache never writes anywhere before the application
// folders are known. UI event loop only.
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
  std::optional<QString> folder() const;

  std::unique_ptr<QNetworkAccessManager> m_network;
};

}  // namespace vorna
