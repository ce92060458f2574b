/*
 * Keeps the latest frame of each texture and announces changes to whoever draws them. Producers
 * store RGBA frames in a PixelBufferTexture and then mark its id in the registrar, which emits a
 * signal from a posted task; views take the frame and report their sizes back. Mutexes guard the
 * frame, the sizes, the listener and the table of ids, and signals are emitted with the table
 * unlocked.
 */
#include "tulo/texture_registrar.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "tulo/event_loop.h"

namespace tulo {
namespace {

// Shared by all registrars in the process, so two of them never hand out the same id. Counting
// from 1 keeps ids apart from the -1 that registerTexture returns for null.
std::atomic<std::int64_t> g_nextTextureId{1};

}  // namespace

void PixelBufferTexture::setFrame(const std::uint8_t* rgba, std::size_t width, std::size_t height,
                                  std::size_t bytesPerRow) {
  if (!rgba || width == 0 || height == 0) {
    setFrame(QImage());
    return;
  }
  // Zero means rows without gaps, such as 12 bytes for a width of 3.
  if (bytesPerRow == 0) {
    bytesPerRow = width * 4;
  }
  QImage copy(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
  for (std::size_t row = 0; row < height; ++row) {
    // Rows are copied singly because source and QImage may pad them differently. With width 3 and
    // bytesPerRow 16, 12 bytes are copied and 4 skipped.
    std::memcpy(copy.scanLine(static_cast<int>(row)), rgba + row * bytesPerRow, width * 4);
  }
  // Taken only after the pixels are copied, so readers wait for a move, not for the whole copy.
  std::lock_guard lock(m_mutex);
  m_frame = std::move(copy);
}

void PixelBufferTexture::setFrame(const QImage& frame) {
  QImage copy = frame.isNull() ? QImage() : frame.convertToFormat(QImage::Format_RGBA8888);
  std::lock_guard lock(m_mutex);
  m_frame = std::move(copy);
}

void PixelBufferTexture::swapFrame(QImage& frame) {
  std::lock_guard lock(m_mutex);
  std::swap(m_frame, frame);
}

QImage PixelBufferTexture::frame() const {
  std::lock_guard lock(m_mutex);
  return m_frame;
}

QSize PixelBufferTexture::viewSize() const {
  std::lock_guard lock(m_mutex);
  QSize largest;
  // Width and height grow independently: views of 100x300 and 200x50 give 200x300. Without views
  // the result is the invalid default QSize.
  for (const auto& [view, size] : m_viewSizes) largest = largest.expandedTo(size);
  return largest;
}

void PixelBufferTexture::setViewSize(const void* view, QSize size) {
  // viewSize locks m_mutex itself, so it is called outside the locked block.
  const QSize before = viewSize();
  {
    std::lock_guard lock(m_mutex);
    if (size.isEmpty()) {
      m_viewSizes.erase(view);
    } else {
      m_viewSizes[view] = size;
    }
  }
  if (viewSize() == before) {
    return;
  }
  // Held during the call, so setViewSizeListener cannot replace a listener while it runs on
  // another thread. The listener must not call setViewSizeListener itself.
  std::lock_guard lock(m_listenerMutex);
  if (m_viewSizeListener) {
    m_viewSizeListener();
  }
}

void PixelBufferTexture::setViewSizeListener(std::function<void()> listener) {
  std::lock_guard lock(m_listenerMutex);
  m_viewSizeListener = std::move(listener);
}

TextureRegistrar::TextureRegistrar(QObject* parent) : QObject(parent) {}

TextureRegistrar::~TextureRegistrar() = default;

std::int64_t TextureRegistrar::registerTexture(std::shared_ptr<PixelBufferTexture> texture) {
  if (!texture) {
    return -1;
  }
  const std::int64_t id = g_nextTextureId++;
  std::lock_guard lock(m_mutex);
  m_textures.emplace(id, std::move(texture));
  return id;
}

bool TextureRegistrar::markTextureFrameAvailable(std::int64_t id) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_textures.contains(id)) {
      return false;
    }
  }
  postTask(this, [this, id] {
    // The texture may have been unregistered between posting and running, so the id is looked up
    // again.
    if (texture(id)) {
      emit frameAvailable(id);
    }
  });
  return true;
}

bool TextureRegistrar::unregisterTexture(std::int64_t id) {
  {
    std::lock_guard lock(m_mutex);
    if (m_textures.erase(id) == 0) {
      return false;
    }
  }
  // Emitted after the lock is released, so a directly connected slot can call back into the
  // registrar.
  emit textureUnregistered(id);
  return true;
}

std::shared_ptr<PixelBufferTexture> TextureRegistrar::texture(std::int64_t id) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_textures.find(id);
  return it == m_textures.end() ? nullptr : it->second;
}

}  // namespace tulo
