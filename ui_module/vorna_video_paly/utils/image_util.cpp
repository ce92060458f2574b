/*
 * Saves a picture to a file the user picks, or puts it on the clipboard, in both cases working
 * from the file that ImageCache returns. A save runs from the throttled downloadImage into
 * _downloadImage, which asks for a path, fetches, settles the extension, confirms a replacement
 * and copies. The dialog and the clipboard are reached through replaceable instances, looked up at
 * each use, so a replacement takes effect at the next call.
 */
#include "vorna_video_paly/utils/image_util.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>
#include <exception>

#include "clipboard_plus/clipboard_plus.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

// T serves as its own default: the base class is the built-in implementation and its virtual
// methods are what a replacement overrides.
template <class T>
using ImageUtilSlot = internal::InstanceSlot<T, T>;

// The fetch headers of the cloud drive for `url` (the cookie only for a
// service host).
std::map<std::string, std::string> headersFor(const QString& url) {
  return DioService::getCloudDriveHeaders(url.toStdString());
}

}  // namespace

QCoro::Task<std::optional<QString>> SaveFileDialog::saveFile(QString suggestedName) {
  // Blocks in the dialog's own event loop, so other UI events can run before this returns; an
  // empty path means the user cancelled.
  const QString path = QFileDialog::getSaveFileName(nullptr, QString(), suggestedName);
  if (path.isEmpty()) co_return std::nullopt;
  co_return path;
}

QCoro::Task<bool> SaveFileDialog::confirmReplace(QString path) {
  const QString question = ImageUtil::kReplaceQuestion.arg(QFileInfo(path).fileName());
  // No is the default button, so only a deliberate Yes replaces the file.
  co_return QMessageBox::question(nullptr, QString(), question, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes;
}

SaveFileDialog& SaveFileDialog::instance() {
  return ImageUtilSlot<SaveFileDialog>::get();
}
void SaveFileDialog::setInstance(std::shared_ptr<SaveFileDialog> dialog) {
  ImageUtilSlot<SaveFileDialog>::set(std::move(dialog));
}

QCoro::Task<bool> ImageClipboard::writeImage(QString path) {
  co_return co_await clipboard_plus::clipboardPlus().writeImage(std::move(path));
}

ImageClipboard& ImageClipboard::instance() {
  return ImageUtilSlot<ImageClipboard>::get();
}
void ImageClipboard::setInstance(std::shared_ptr<ImageClipboard> clipboard) {
  ImageUtilSlot<ImageClipboard>::set(std::move(clipboard));
}

void ImageUtil::downloadImage(const QString& url, const QString& fileName) {
  ThrottleOptions options;
  options.durationTime = 1000;
  // The lambda holds copies, and _downloadImage takes its arguments by value, so the save does not
  // depend on the caller's strings once it suspends. Its task is dropped here; the coroutine
  // reports its own dialog errors.
  CommonUtil::throttle([url, fileName] { _downloadImage(url, fileName); }, options);
}

// The path is asked for before the fetch, so a cancelled dialog costs no download.
QCoro::Task<> ImageUtil::_downloadImage(QString url, QString fileName) {
  if (url.isEmpty()) co_return;
  std::optional<QString> chosen;
  try {
    chosen = co_await SaveFileDialog::instance().saveFile(replaceCharInFileName(fileName));
  } catch (const std::exception& error) {
    VnConsole::error(error.what(), kTag);
    co_return;
  }
  if (!chosen || chosen->isEmpty()) co_return;
  const auto cached = co_await ImageCache::instance().getSingleFile(url, headersFor(url));
  if (!cached || !QFile::exists(*cached)) co_return;
  // The format comes from the address; only a plain extension may reach the
  // written path.
  QString format = safeFileExtension(_getFormatFromUrl(url, *cached));
  // Reached, for example, when the cached file has no extension: from "/data/app.d/images/0cc1"
  // the text after the last dot is "d/images/0cc1", which safeFileExtension turns into an empty
  // text.
  if (format.isEmpty()) format = kFallbackFormat;
  const QString target = *chosen + "." + format;
  if (QFile::exists(target)) {
    // The dialog asked about the chosen name only; the file written carries
    // the format as well, so its replacement needs the user's word too.
    bool replace = false;
    try {
      replace = co_await SaveFileDialog::instance().confirmReplace(target);
    } catch (const std::exception& error) {
      VnConsole::error(error.what(), kTag);
      co_return;
    }
    if (!replace) co_return;
    // QFile::copy refuses to overwrite, so the old file has to go first.
    QFile::remove(target);
  }
  if (!QFile::copy(*cached, target))
    qWarning().noquote() << "ImageUtil: could not copy the picture to" << target;
}

QCoro::Task<> ImageUtil::copyImage(QString url) {
  const auto cached = co_await ImageCache::instance().getSingleFile(url, headersFor(url));
  if (!cached) co_return;
  // A failed copy is only printed: the user sees no success message.
  bool written = false;
  try {
    written = co_await ImageClipboard::instance().writeImage(*cached);
  } catch (const std::exception& error) {
    qWarning().noquote() << "ImageUtil: copying the picture failed:" << error.what();
    co_return;
  }
  if (!written) {
    qWarning().noquote() << "ImageUtil: the clipboard did not take the picture";
    co_return;
  }
  Toast::showText(kCopied);
}

// Removes or swaps characters that file systems reject or treat as separators, mostly for
// full-width look-alikes: "a/b:c?." becomes "ab：c？" once the final dot is cut.
QString ImageUtil::replaceCharInFileName(QString name) {
  static const std::pair<QString, QString> replacements[] = {
      {"/", ""},   {"\\", "、"}, {":", "："}, {"*", ""},  {"?", "？"}, {"\"", "'"}, {"<", "《"},
      {">", "》"}, {"|", ""},    {"\n", ""},  {"\r", ""}, {"\t", ""},  {"\v", ""}};
  for (const auto& [from, to] : replacements) name.replace(from, to);
  if (name.endsWith('.')) name.chop(1);
  // Trailing white space only.
  qsizetype end = name.size();
  while (end > 0 && name.at(end - 1).isSpace()) --end;
  name.truncate(end);
  return name;
}

// Takes what follows the last dot: "a.b.PNG" gives "png", while "name" and "name." both give an
// empty text.
QString ImageUtil::getFileFormat(const QString& name) {
  const qsizetype dot = name.lastIndexOf('.');
  if (dot < 0) return QString();
  return name.mid(dot + 1).toLower();
}

// Prefers a file name carried inside the address. It decodes first, since the quotes and equals
// sign may be escaped: "filename%3D%22pic.PNG%22" becomes filename="pic.PNG", the pattern captures
// pic.PNG and the result is "png". Without such a parameter the extension of fallbackName decides.
QString ImageUtil::_getFormatFromUrl(const QString& url, const QString& fallbackName) {
  const QString decoded = QUrl::fromPercentEncoding(url.toUtf8());
  static const QRegularExpression parameter(R"re(filename\*?="?([^";&]+)"?;?)re");
  const auto match = parameter.match(decoded);
  const QString name =
      match.hasMatch() && !match.captured(1).isEmpty() ? match.captured(1) : fallbackName;
  return getFileFormat(name);
}

}  // namespace vorna
