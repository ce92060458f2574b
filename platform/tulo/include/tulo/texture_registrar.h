#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <QImage>
#include <QObject>
#include <QSize>

namespace tulo {

// A texture whose producer hands over whole frames (a player may do so on its
// own threads); the texture view shows the latest one. Thread-safe.
class PixelBufferTexture {
 public:
  // Copies a frame of RGBA pixels, 4 bytes each, rows `bytesPerRow` apart
  // (0: width * 4). A null buffer or an empty size clears the frame.
  void setFrame(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t bytesPerRow = 0);
  // Takes a frame (converted to RGBA if needed).
  void setFrame(const QImage& frame);
  // Hands over a finished frame without copying it or its pixels: `frame`
  // becomes the latest frame in its own format (Format_RGB32 is what views
  // draw fastest), and gets back the frame it replaces (null before the
  // first), for the producer to draw into again once nothing else holds it
  // (QImage::isDetached).
  void swapFrame(QImage& frame);
  // The latest frame; a null image before the first.
  QImage frame() const;

  // The size in device pixels at which the views of this texture show it,
  // the largest of them; empty while none does. A producer may draw its
  // frames no larger than this.
  QSize viewSize() const;
  // Views report the size they show the texture at; an empty size takes
  // the view off (it went away). Engine thread.
  void setViewSize(const void* view, QSize size);
  // Called on the engine thread whenever viewSize() changes; an empty
  // function removes it. Once this returns, the old listener is not running
  // and is not called again.
  void setViewSizeListener(std::function<void()> listener);

 private:
  mutable std::mutex m_mutex;
  QImage m_frame;
  std::map<const void*, QSize> m_viewSizes;
  std::mutex m_listenerMutex;
  std::function<void()> m_viewSizeListener;
};

// The engine's textures, by id. A producer registers a texture, sets frames
// and marks each new one available; views of that id then repaint on the
// engine thread. registerTexture and unregisterTexture run on the engine
// thread; markTextureFrameAvailable and texture() on any thread.
class TextureRegistrar : public QObject {
  Q_OBJECT

 public:
  explicit TextureRegistrar(QObject* parent = nullptr);
  ~TextureRegistrar() override;

  // Returns the new texture's id (positive, unique in the process).
  std::int64_t registerTexture(std::shared_ptr<PixelBufferTexture> texture);
  // False for an unknown id.
  bool markTextureFrameAvailable(std::int64_t id);
  // False for an unknown id; views of the id go blank.
  bool unregisterTexture(std::int64_t id);
  std::shared_ptr<PixelBufferTexture> texture(std::int64_t id) const;

 signals:
  // Emitted on the engine thread.
  void frameAvailable(qint64 id);
  void textureUnregistered(qint64 id);

 private:
  mutable std::mutex m_mutex;
  std::map<std::int64_t, std::shared_ptr<PixelBufferTexture>> m_textures;
};

}  // namespace tulo
