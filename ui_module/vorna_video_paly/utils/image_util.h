#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

namespace vorna {

// The platform's save-file dialog. The built-in one is QFileDialog; tests
// install a fake. UI event loop only.
class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;
  // The chosen path, or none when the user cancels; throws when the dialog
  // cannot be shown.
  virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName);
  // Whether the user agrees to replace the existing file at `path`; the
  // built-in one asks in a message box.
  virtual QCoro::Task<bool> confirmReplace(QString path);

  static SaveFileDialog& instance();
  // nullptr restores the built-in dialog.
  static void setInstance(std::shared_ptr<SaveFileDialog> dialog);
};

// Puts an image file on the system clipboard; the built-in one goes through
// the clipboard front-end's image write. UI event loop only.
class ImageClipboard {
 public:
  virtual ~ImageClipboard() = default;
  // Whether the image of the file at `path` is on the clipboard now.
  virtual QCoro::Task<bool> writeImage(QString path);

  static ImageClipboard& instance();
  // nullptr restores the built-in clipboard.
  static void setInstance(std::shared_ptr<ImageClipboard> clipboard);
};

// Keeps a picture shown in the panels: saves it to a file of the user's
// choice or copies it to the clipboard, fetching it through the picture cache
// with the cloud-drive headers. UI event loop only.
class ImageUtil {
 public:
  static constexpr char kTag[] = "ImageUtil";
  static inline const QString kCopied = QStringLiteral("复制成功");
  static constexpr char kFallbackFormat[] = "jpg";
  // The question before an existing file is replaced; %1 is its name.
  static inline const QString kReplaceQuestion = QStringLiteral("“%1”已存在。要替换它吗？");

  // At most one save per second (shared default throttle id).
  static void downloadImage(const QString& url, const QString& fileName);
  static QCoro::Task<> _downloadImage(QString url, QString fileName);
  static QCoro::Task<> copyImage(QString url);

  static QString replaceCharInFileName(QString name);
  static QString getFileFormat(const QString& name);
  static QString _getFormatFromUrl(const QString& url, const QString& fallbackName);
};

}  // namespace vorna
