/*
 * Checks that WidgetRenderNode presents live Qt widgets as the tree that the coverage and content
 * walks read. Small role widgets and stock Qt widgets are put into a view, and coverageOf() and
 * contentOf() run CoverCalculate and ContentfulValidator over a root requested for each call.
 * Further tests cover navigator pages and nodes that outlive a move or deletion of their widget.
 */
#include "perfwatch/src/driver/widget_render_node.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <functional>
#include <memory>

#include "perfwatch/src/utils/contentful_validator.h"
#include "perfwatch/src/utils/cover_calculate.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/ui/navigator.h"
#include "tulo/ui/render_roles.h"
#include "tulo/ui/texture_view.h"

namespace perfwatch_test {
namespace {

using namespace perfwatch;

// A widget that paints a picture of its own.
class PictureWidget : public QWidget, public tulo::ui::PictureRole {
 public:
  explicit PictureWidget(bool loaded, QWidget* parent = nullptr)
      : QWidget(parent), m_loaded(loaded) {}
  bool pictureLoaded() const override { return m_loaded; }

 private:
  bool m_loaded;
};

// A widget that paints a paragraph of its own, with spans but no own text.
class SpansWidget : public QWidget, public tulo::ui::TextRole {
 public:
  using QWidget::QWidget;
  std::optional<tulo::ui::TextSpanInfo> textSpan() const override {
    return tulo::ui::TextSpanInfo{"", 2, ""};
  }
};

// `blocks` is only there because the calculation asks for it; its contents are dropped. The
// temporary root lives until the end of the full expression, so it outlasts the walk.
Percent coverageOf(QWidget* view) {
  std::vector<RenderInfo> blocks;
  return CoverCalculate().calculateCoverage(*WidgetRenderNode::root(view), blocks);
}

bool contentOf(QWidget* view) {
  return ContentfulValidator().isValid(WidgetRenderNode::root(view).get());
}

// Fills `view` with the widget `make` returns.
using Fill = std::function<void(QWidget* view)>;

// Takes the view's rectangle as it is now, so the view must be resized beforehand. setParent()
// hides a widget, hence the show() after it. The view then owns the child, which is returned so
// that a case can still hide or resize it.
QWidget* filling(QWidget* view, QWidget* child) {
  child->setParent(view);
  child->setGeometry(view->rect());
  child->show();
  return child;
}

TEST(WidgetRenderNodeTest, TheContentCasesHoldOnRealWidgets) {
  QPixmap picture(8, 8);
  picture.fill(Qt::red);
  // Coverage and content are judged separately: a picture not yet loaded covers nothing but counts
  // as content, while a paragraph of spans covers everything and doesn't. Coverage is a fraction
  // per axis, so a label 100 wide and 200 high in the 200 × 200 view gives {0.5, 1}.
  const struct {
    const char* name;
    Fill fill;
    Percent coverage;
    bool content;
  } cases[] = {
      {"a picture widget", [](QWidget* v) { filling(v, new PictureWidget(true)); }, {1, 1}, true},
      {"a picture not loaded yet",
       [](QWidget* v) { filling(v, new PictureWidget(false)); },
       {0, 0},
       true},
      {"a label with a pixmap",
       [&](QWidget* v) {
         auto* label = new QLabel;
         label->setPixmap(picture);
         filling(v, label);
       },
       {1, 1},
       true},
      {"a text label", [](QWidget* v) { filling(v, new QLabel("hello")); }, {1, 1}, true},
      {"a rich text label", [](QWidget* v) { filling(v, new QLabel("<b>hi</b>")); }, {1, 1}, true},
      {"an empty label", [](QWidget* v) { filling(v, new QLabel); }, {0, 0}, false},
      {"a button's text", [](QWidget* v) { filling(v, new QPushButton("OK")); }, {1, 1}, true},
      {"a paragraph of spans", [](QWidget* v) { filling(v, new SpansWidget); }, {1, 1}, false},
      {"a texture view",
       [](QWidget* v) { filling(v, new tulo::ui::TextureView(3)); },
       {1, 1},
       true},
      {"a hidden label",
       [](QWidget* v) { filling(v, new QLabel("hidden"))->hide(); },
       {0, 0},
       false},
      {"a bare widget is an empty container",
       [](QWidget* v) { filling(v, new QWidget); },
       {0, 0},
       false},
      {"a widget filling its background is a leaf",
       [](QWidget* v) { filling(v, new QWidget)->setAutoFillBackground(true); },
       {1, 1},
       false},
      {"a label on the left half",
       [](QWidget* v) { filling(v, new QLabel("half"))->setGeometry(0, 0, 100, 200); },
       {0.5, 1},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget view;
    view.resize(200, 200);
    c.fill(&view);
    // Shown only after filling: children made visible under a hidden parent appear now, while one
    // hidden explicitly stays hidden.
    view.show();
    const Percent got = coverageOf(&view);
    EXPECT_DOUBLE_EQ(got.width, c.coverage.width);
    EXPECT_DOUBLE_EQ(got.height, c.coverage.height);
    EXPECT_EQ(contentOf(&view), c.content);
  }
}

TEST(WidgetRenderNodeTest, OnlyTheNavigatorsOnStagePagesCount) {
  QWidget view;
  view.resize(200, 200);
  auto* navigator = new tulo::ui::Navigator([] { return new QLabel("home"); }, {});
  filling(&view, navigator);
  view.show();
  EXPECT_TRUE(contentOf(&view));
  EXPECT_EQ(WidgetRenderNode::root(&view)->kindName(), "QWidget");

  // An opaque page over the home page: the home page is off stage.
  auto opaque = std::make_shared<tulo::ui::Route>("blank", tulo::ui::Route::kPageRoute,
                                                  [] { return new QWidget; });
  // The checks follow without pumping events, so the push has to put the page on stage at once.
  // The new page is a bare widget; content found here could only come from the home label beneath
  // it.
  tulo::spawn(navigator->push(opaque));
  EXPECT_FALSE(contentOf(&view));
  EXPECT_EQ(coverageOf(&view), (Percent{0, 0}));

  // A dialog over a labelled page keeps that page on stage.
  navigator->pop();
  // Delivers what the pop left in the event queue before the next route is pushed.
  tulo::drainPostedEvents();
  auto dialog = std::make_shared<tulo::ui::Route>("dialog", tulo::ui::Route::kDialogRoute,
                                                  [] { return new QWidget; });
  tulo::spawn(navigator->push(dialog));
  // The dialog itself is a bare widget, so the content has to come from the home label below it.
  EXPECT_TRUE(contentOf(&view));
  bool sawTheatre = false;
  // Each child visited overwrites the flag; that is enough here, as the navigator is the view's
  // only child.
  WidgetRenderNode::root(&view)->visitChildren(
      [&](const auto& child) { sawTheatre = child->kindName() == "_RenderTheatre"; });
  EXPECT_TRUE(sawTheatre);
  navigator->pop();
  tulo::drainPostedEvents();
}

TEST(WidgetRenderNodeTest, IdentityIsStableAndAttachedFollowsTheWindow) {
  QWidget view;
  auto* label = new QLabel("x", &view);
  label->move(5, 7);
  std::shared_ptr<const RenderNode> first;
  std::shared_ptr<const RenderNode> second;
  // Two separate walks must report the same identity for the same widget, and one that differs
  // from its parent's.
  WidgetRenderNode::root(&view)->visitChildren([&](const auto& child) { first = child; });
  WidgetRenderNode::root(&view)->visitChildren([&](const auto& child) { second = child; });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->identity(), second->identity());
  EXPECT_NE(first->identity(), WidgetRenderNode::root(&view)->identity());
  EXPECT_EQ(first->parentData().offset, (RenderNode::Offset{5, 7}));
  EXPECT_EQ(first->kindName(), "QLabel");
  EXPECT_TRUE(first->attached());

  QWidget elsewhere;
  label->setParent(&elsewhere);
  // The label still exists but sits in another window, so the node no longer counts as attached.
  EXPECT_FALSE(first->attached());
  // The node outlives its widget: after the deletion it must answer as detached and without a size
  // instead of reaching for the label.
  delete label;
  EXPECT_FALSE(first->attached());
  EXPECT_EQ(first->size(), std::nullopt);
}

}  // namespace
}  // namespace perfwatch_test
