#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

namespace clipboard_plus {

// The platform side of ClipboardPlus: hands image files to the clipboard
// plugin. UI event loop only.
class ClipboardPlusPlatform {
 public:
  virtual ~ClipboardPlusPlatform() = default;
  // Whether the plugin put the image of the file at `path` on the clipboard.
  // Fails with the plugin's error (tulo::ui::PlatformException) or when no
  // plugin answers (tulo::ui::MissingPluginException).
  virtual QCoro::Task<bool> writeImage(QString path) = 0;

  // The platform side in use: created on first use on the channel
  // "clipboard_plus".
  static ClipboardPlusPlatform& instance();
  // Replaces the platform side; nullptr restores the channel one.
  static void setInstance(std::shared_ptr<ClipboardPlusPlatform> platform);
};

// The platform side over the method channel "clipboard_plus".
class MethodChannelClipboardPlus final : public ClipboardPlusPlatform {
 public:
  QCoro::Task<bool> writeImage(QString path) override;
};

// Copies texts and image files to the system clipboard. UI event loop only.
class ClipboardPlus {
 public:
  // Sets the clipboard text through the toolkit; true once it is set.
  QCoro::Task<bool> writeText(QString text);
  // Hands the image file to the clipboard plugin; its answer as a flag.
  QCoro::Task<bool> writeImage(QString path);
};

// The module-wide instance, created on first use.
ClipboardPlus& clipboardPlus();

}  // namespace clipboard_plus
