/*
 * Builds picture widgets, puts each into a plain view of the same size and has the performance
 * watcher judge the resulting render tree. The validator must count the view as having content,
 * even when the picture is missing, while the coverage tells loaded from missing.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "perfwatch/src/driver/widget_render_node.h"
#include "perfwatch/src/utils/contentful_validator.h"
#include "perfwatch/src/utils/cover_calculate.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/toast/strong_toast.h"

namespace {

const QString kPng = ":/vorna_video_paly/assets/images/video_player/video_paly_volume.png";

// The pictures the module paints itself read as images of the drawn tree:
// content, and full coverage once loaded.
TEST(PictureRolesTest, PaintedPicturesAreImagesOfTheDrawnTree) {
  const struct {
    const char* name;
    std::function<QWidget*()> make;
    bool loaded;
  } cases[] = {
      {"a packaged image", [] { return new vorna::ImageWidget(40, 40, kPng); }, true},
      {"a missing image", [] { return new vorna::ImageWidget(40, 40, ":/none.png"); }, false},
      {"a missing vector image", [] { return new vorna::ImageWidget(40, 40, ":/none.svg"); },
       false},
      {"a tinted image", [] { return new vorna::internal::TintedImage(40, kPng, Qt::white); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget view;
    view.resize(40, 40);
    // The view becomes the owner and deletes the picture at the end of the pass.
    c.make()->setParent(&view);
    const auto root = perfwatch::WidgetRenderNode::root(&view);
    EXPECT_TRUE(perfwatch::ContentfulValidator().isValid(root.get()));
    std::vector<perfwatch::RenderInfo> blocks;
    const perfwatch::Percent coverage =
        perfwatch::CoverCalculate().calculateCoverage(*root, blocks);
    // A loaded picture of 40 by 40 fills the 40 by 40 view, hence 1 in both directions; a missing
    // one covers nothing.
    EXPECT_EQ(coverage, c.loaded ? (perfwatch::Percent{1, 1}) : (perfwatch::Percent{0, 0}));
  }
}

}  // namespace
