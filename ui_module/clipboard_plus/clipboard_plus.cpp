/*
 * Copies text to the clipboard through Qt and hands image files to a plugin over a method channel.
 * An image path passes from ClipboardPlus to the platform side in a static slot, by default the
 * channel one, which reduces the plugin's answer to a flag.
 */
#include "clipboard_plus/clipboard_plus.h"

#include <QClipboard>
#include <QGuiApplication>

#include "clipboard_plus/clipboard_plus_constants.h"
#include "tulo/encodable_value.h"
#include "tulo/ui/method_channel.h"

namespace clipboard_plus {
namespace {

std::shared_ptr<ClipboardPlusPlatform>& platformSlot() {
  static std::shared_ptr<ClipboardPlusPlatform> platform;
  return platform;
}

}  // namespace

ClipboardPlusPlatform& ClipboardPlusPlatform::instance() {
  auto& platform = platformSlot();
  // The slot is empty at first use and after setInstance(nullptr); both end up with the channel
  // implementation here.
  if (!platform) platform = std::make_shared<MethodChannelClipboardPlus>();
  return *platform;
}

// Drops the slot's share of the old platform side, so don't keep a reference from instance()
// across this call.
void ClipboardPlusPlatform::setInstance(std::shared_ptr<ClipboardPlusPlatform> platform) {
  platformSlot() = std::move(platform);
}

QCoro::Task<bool> MethodChannelClipboardPlus::writeImage(QString path) {
  const tulo::ui::MethodChannel channel(constants::kChannel);
  tulo::EncodableMap arguments{{tulo::EncodableValue(std::string(constants::kImagePath)),
                                tulo::EncodableValue(path.toStdString())}};
  const tulo::EncodableValue answer =
      co_await channel.invokeMethod(constants::kWriteImage, tulo::EncodableValue(arguments));
  // Only the boolean true counts as done.
  const bool* written = answer.getIf<bool>();
  co_return written&&* written;
}

QCoro::Task<bool> ClipboardPlus::writeText(QString text) {
  QGuiApplication::clipboard()->setText(text);
  co_return true;
}

QCoro::Task<bool> ClipboardPlus::writeImage(QString path) {
  co_return co_await ClipboardPlusPlatform::instance().writeImage(std::move(path));
}

ClipboardPlus& clipboardPlus() {
  static auto* instance = new ClipboardPlus;
  return *instance;
}

}  // namespace clipboard_plus
