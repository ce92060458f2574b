/*
 * Follows frames from a producer to the screen: a frame is put into a texture, the registrar is
 * told that it is available, the posted events are drained, and the widget is grabbed so that its
 * pixels can be compared. Marking alone changes nothing visible, so the drain has to come before
 * the grab. The same path is driven through the C API, from a second thread and with swapped
 * buffers, and the last test counts how often the parent is painted beneath a view.
 */
#include <thread>
#include <vector>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>

#include <gtest/gtest.h>

#include "tulo/event_loop.h"
#include "tulo/texture_registrar.h"
#include "tulo/tulo_embedder.h"
#include "tulo/engine.h"
#include "tulo/ui/texture_view.h"

namespace tulo {
namespace {

// Takes the middle from the size of the grabbed image, not of the widget, so it holds when the
// grab is scaled.
QRgb centre(QWidget& widget) {
  const QImage shot = widget.grab().toImage();
  return shot.pixelColor(shot.width() / 2, shot.height() / 2).rgb();
}

// Builds RGBA rows of `stride` bytes, which must be at least width * 4; the bytes past the last
// pixel of a row stay 0. With width 2, height 2 and stride 12 the buffer has 24 bytes, and the
// second pixel of the second row starts at 1 * 12 + 1 * 4 = 16.
std::vector<std::uint8_t> solid(const QColor& color, std::size_t width, std::size_t height, std::size_t stride) {
  std::vector<std::uint8_t> pixels(stride * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[y * stride + x * 4];
      p[0] = static_cast<std::uint8_t>(color.red());
      p[1] = static_cast<std::uint8_t>(color.green());
      p[2] = static_cast<std::uint8_t>(color.blue());
      p[3] = 255;
    }
  }
  return pixels;
}

class TexturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a filled background of a known colour, a view that shows nothing could not be told
    // from one that shows a wrong frame.
    m_widget.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::black);
    m_widget.setPalette(palette);
    m_widget.resize(40, 30);
  }

  TextureRegistrar m_registrar;
  // The C reference is the registrar's own address, so the C calls and the C++ views act on the
  // same textures.
  TuloTextureRegistrarRef m_ref = reinterpret_cast<TuloTextureRegistrarRef>(&m_registrar);
  QWidget m_widget;
};

TEST_F(TexturesTest, RegisterMarkAndUnregisterThroughTheCApi) {
  const std::int64_t id = TuloTextureRegistrarRegisterPixelBufferTexture(m_ref);
  EXPECT_GT(id, 0);
  EXPECT_NE(TuloTextureRegistrarRegisterPixelBufferTexture(m_ref), id);
  // The view is on the stack although it has a parent: it is destroyed first and leaves the
  // parent's children, so it is not deleted twice.
  ui::TextureView view(id, &m_widget, &m_registrar);
  view.resize(m_widget.size());
  EXPECT_EQ(centre(m_widget), QColor(Qt::black).rgb());  // no frame yet

  // Rows with padding (stride 12 for 2 pixels) must be read correctly.
  const auto green = solid(QColor(0, 255, 0), 2, 2, 12);
  EXPECT_TRUE(TuloTextureRegistrarSetPixelBuffer(m_ref, id, green.data(), 2, 2, 12));
  EXPECT_TRUE(TuloTextureRegistrarMarkFrameAvailable(m_ref, id));
  EXPECT_EQ(centre(m_widget), QColor(Qt::black).rgb());  // shown once the loop runs
  drainPostedEvents();
  EXPECT_EQ(centre(m_widget), QColor(0, 255, 0).rgb());

  // Unlike a new frame, this shows without draining the loop; afterwards the id is refused by all
  // three calls.
  EXPECT_TRUE(TuloTextureRegistrarUnregisterTexture(m_ref, id));
  EXPECT_EQ(centre(m_widget), QColor(Qt::black).rgb());
  EXPECT_FALSE(TuloTextureRegistrarUnregisterTexture(m_ref, id));
  EXPECT_FALSE(TuloTextureRegistrarMarkFrameAvailable(m_ref, id));
  EXPECT_FALSE(TuloTextureRegistrarSetPixelBuffer(m_ref, id, green.data(), 2, 2, 0));
}

TEST_F(TexturesTest, FramesFromAProducerThreadAndFrozenViews) {
  auto texture = std::make_shared<PixelBufferTexture>();
  const std::int64_t id = m_registrar.registerTexture(texture);
  ui::TextureView live(id, &m_widget, &m_registrar);
  live.resize(20, 30);
  ui::TextureView frozen(id, &m_widget, &m_registrar);
  frozen.setGeometry(20, 0, 20, 30);

  // Sends 52 frames, red 0 to 255 in steps of 5. Joining before the drain means that the last one,
  // red 255, is in place when the views are painted.
  std::thread producer([&] {
    for (int i = 0; i <= 255; i += 5) {
      QImage frame(8, 8, QImage::Format_RGBA8888);
      frame.fill(QColor(i, 0, 0));
      texture->setFrame(frame);
      m_registrar.markTextureFrameAvailable(id);
    }
  });
  producer.join();
  drainPostedEvents();
  const QImage shot = m_widget.grab().toImage();
  // x 10 lies in the live view (0 to 19) and x 30 in the frozen one (20 to 39).
  EXPECT_EQ(shot.pixelColor(10, 15).rgb(), QColor(255, 0, 0).rgb());
  EXPECT_EQ(shot.pixelColor(30, 15).rgb(), QColor(255, 0, 0).rgb());

  // Both views share one texture, so the frozen one has to hold on to the red frame while the
  // texture moves on to blue.
  frozen.setFreeze(true);
  QImage blue(8, 8, QImage::Format_RGBA8888);
  blue.fill(Qt::blue);
  texture->setFrame(blue);
  m_registrar.markTextureFrameAvailable(id);
  drainPostedEvents();
  const QImage after = m_widget.grab().toImage();
  EXPECT_EQ(after.pixelColor(10, 15).rgb(), QColor(Qt::blue).rgb());
  EXPECT_EQ(after.pixelColor(30, 15).rgb(), QColor(255, 0, 0).rgb());
  // The current frame appears on unfreezing, with no new mark and no drain.
  frozen.setFreeze(false);
  EXPECT_EQ(m_widget.grab().toImage().pixelColor(30, 15).rgb(), QColor(Qt::blue).rgb());
}

// A producer's frame goes in as it is (its pixels, its format) and the one
// it replaces comes back for reuse; the views tell the texture the largest
// size they show it at while they are visible.
TEST_F(TexturesTest, SwappedFramesAndTheSizeOfTheViews) {
  auto texture = std::make_shared<PixelBufferTexture>();
  const std::int64_t id = m_registrar.registerTexture(texture);
  int changes = 0;
  texture->setViewSizeListener([&] { ++changes; });
  ui::TextureView left(id, &m_widget, &m_registrar);
  left.setGeometry(0, 0, 20, 30);
  ui::TextureView right(id, &m_widget, &m_registrar);
  right.setGeometry(20, 0, 20, 12);
  EXPECT_TRUE(texture->viewSize().isEmpty());  // not shown yet
  m_widget.show();
  EXPECT_EQ(texture->viewSize(), QSize(20, 30) * left.devicePixelRatio());
  right.resize(30, 12);
  // Width and height are maximised separately: 20x30 and 30x12 give 30x30, a size that neither
  // view has.
  EXPECT_EQ(texture->viewSize(), QSize(30, 30) * left.devicePixelRatio());
  left.hide();
  EXPECT_EQ(texture->viewSize(), QSize(30, 12) * left.devicePixelRatio());
  // One change each for the show, the resize and the hide; the smaller right view added none when
  // it was first shown.
  EXPECT_EQ(changes, 3);

  QImage green(8, 8, QImage::Format_RGB32);
  green.fill(QColor(0, 255, 0));
  // The address of the pixels serves as the buffer's identity: finding it again later proves that
  // no copy was made.
  const uchar* pixels = green.constBits();
  QImage handed = green;
  // Drops the second reference, so that `handed` alone owns the pixels when they are swapped in.
  green = QImage();
  texture->swapFrame(handed);
  EXPECT_TRUE(handed.isNull());  // nothing was there before
  EXPECT_EQ(texture->frame().constBits(), pixels);
  EXPECT_EQ(texture->frame().format(), QImage::Format_RGB32);
  m_registrar.markTextureFrameAvailable(id);
  drainPostedEvents();
  EXPECT_EQ(m_widget.grab().toImage().pixelColor(25, 6).rgb(), QColor(0, 255, 0).rgb());

  QImage blue(8, 8, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  texture->swapFrame(blue);
  EXPECT_EQ(blue.constBits(), pixels);  // the green frame, back to its producer

  // With the listener gone the view size is still kept up to date, but the count stays at 3.
  texture->setViewSizeListener({});
  right.hide();
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(texture->viewSize().isEmpty());
}

// A view showing an opaque frame covers its rectangle: repainting it does
// not paint what lies beneath it first (the engine thread repaints the view
// for every video frame). Beneath a frame with alpha, or no frame, the
// parent is painted.
TEST_F(TexturesTest, AnOpaqueFrameIsPaintedWithoutWhatLiesBeneathIt) {
  struct Counting : QWidget {
    int paints = 0;
    void paintEvent(QPaintEvent*) override { ++paints; }
  } parent;
  parent.resize(40, 30);
  auto texture = std::make_shared<PixelBufferTexture>();
  const std::int64_t id = m_registrar.registerTexture(texture);
  ui::TextureView view(id, &parent, &m_registrar);
  view.setGeometry(0, 0, 40, 30);
  parent.show();
  // Painting starts once the window is exposed.
  for (int i = 0; i < 100 && parent.paints == 0; ++i) {
    // At most 100 rounds of about 10 ms, so a window that is never exposed ends in the assertion
    // below and not in a hang.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_GT(parent.paints, 0);

  struct Case {
    QImage::Format format;  // Format_Invalid: the texture goes away
    bool parentPainted;
  };
  // The order matters: the second RGB32 row checks that the view goes back to covering its parent
  // after a frame with alpha, and the unregistering row comes last because the id is unusable
  // after it.
  const Case cases[] = {{QImage::Format_RGB32, false},
                        {QImage::Format_ARGB32_Premultiplied, true},
                        {QImage::Format_RGB32, false},
                        {QImage::Format_Invalid, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    if (c.format == QImage::Format_Invalid) {
      m_registrar.unregisterTexture(id);
    } else {
      QImage frame(8, 8, c.format);
      // Red is opaque in both formats, so the ARGB32 row shows that the format decides, not the
      // alpha of the pixels.
      frame.fill(Qt::red);
      texture->swapFrame(frame);
      m_registrar.markTextureFrameAvailable(id);
    }
    drainPostedEvents();
    // Counted after the drain, so that paints caused by the new frame are left out; repaint()
    // paints before it returns, so any increase comes from that call.
    const int before = parent.paints;
    view.repaint();
    EXPECT_EQ(parent.paints > before, c.parentPainted);
  }
}

}  // namespace
}  // namespace tulo
