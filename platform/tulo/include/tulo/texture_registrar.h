#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <QImage>
#include <QObject>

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
  // The latest frame; a null image before the first.
  QImage frame() const;

 private:
  mutable std::mutex m_mutex;
  QImage m_frame;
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
