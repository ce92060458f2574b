// The progress bar's frame thumbnails (sheets fetched from the local
// cloud-drive service) and its chapter bar, offscreen on the manual clock,
// on the real video manager over a stubbed player.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_test_base.h"
#include "bridge_test_base.h"
#include "stub_player.h"
#include "tulo/event_loop.h"
#include "vorna_video_paly/biz/preview_thumbnail/preview_thumbnail.h"
#include "vorna_video_paly/store/effects/manager/video_manager_observers.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/widgets/video_paly/ai_summary_slider.h"
#include "vorna_video_paly/widgets/video_paly/toolbar.h"
#include "vorna_video_paly/widgets/video_paly/video_sliders.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// The real video manager over a stubbed player of a fixed duration (100 s).
class SeekManager : public app_test::RealManagerScope {
 public:
  // In milliseconds. With 100 s, one percent of the bar is one second, so positions, percentages
  // and times in the tests read alike.
  SeekManager() { player().length = 100'000; }
  // Writes straight into the stub and tells nobody, so a test has to follow it with setConfig or a
  // progress update before a view takes the new length in.
  void setDuration(std::chrono::milliseconds length) { player().length = length.count(); }
};

// The seeks the video manager's observers hear of, with where each came from.
struct SeekRecorder : vorna::VideoManagerEventObserver {
  // The position comes in whole seconds, so a press at 37.6 s is heard as 37.
  void onWillSeekPos(int position, std::optional<vorna::SeekFrom> from) override {
    seeks.emplace_back(position, from);
  }
  std::vector<std::pair<int, std::optional<vorna::SeekFrom>>> seeks;
};

// A window-sized view in one colour, like a frame of the video.
class SeekBackdrop : public QWidget {
 public:
  explicit SeekBackdrop(QSize size = {900, 400}) {
    resize(size);
    // Lets show() run the layout and make the children visible without putting a window on the
    // screen.
    setAttribute(Qt::WA_DontShowOnScreen);
  }
  // The grey has a lightness of 40. The pixel checks lean on it: above 60 counts as a lit block,
  // above 200 as text and above 240 as the cursor.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(40, 40, 40)); }
};

// Work handled in one round can post more for the next, so both queues are drained in turn three
// times. Network answers take longer and need pumpUntil.
void settleSeek() {
  for (int round = 0; round < 3; ++round) {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Hands the picture through unchanged, so it can wrap a grab in place; a file is written only when
// the environment variable names a directory.
QImage saved(QImage picture, const char* name) {
  if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
    picture.save(QString(dir) + "/" + name + ".png");
  return picture;
}

void pointer(QWidget* widget, QEvent::Type type, double x,
             Qt::MouseButtons buttons = Qt::NoButton) {
  // The height is always the middle of the widget, so only the x position matters to a test.
  const QPointF at(x, widget->height() / 2.0);
  // A move carries no button of its own. What is held down goes in `buttons`: a press or a drag
  // passes the left button, a release leaves it empty.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
  // Delivered at once, so the handlers have run when this returns and the effects can be checked
  // on the next line.
  QCoreApplication::sendEvent(widget, &event);
}

// The first descendant of `root` that is a T (the views here have no meta
// object of their own, so findChild cannot tell them apart).
template <class T>
T* descendant(const QWidget* root) {
  // A null root is allowed, so a pop-up that does not exist yet simply yields no thumbnail.
  if (!root) return nullptr;
  for (QWidget* child : root->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

void leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &event);
}

// Builds the shape the configuration uses for a switch: a list holding one object, whose "items"
// list holds one object with the value, as in [{"items": [{"value": true}]}].
vorna::Json switchValue(bool value) {
  return vorna::Json::array({{{"items", vorna::Json::array({{{"value", value}}})}}});
}

// --- Frame lookup ------------------------------------------------------------

vorna::SeekPreviewData record(std::vector<std::vector<std::int64_t>> sheets, int columns,
                              const std::string& url = "sheet") {
  vorna::SeekPreviewData data;
  // Fixed at 4 whatever the sheets hold. The lookup records do have four frames; the two-frame
  // sheet of the thumbnail tests keeps the 4 unless a case sets its own count.
  data.totalFrameCount = 4;
  data.frameWidth = 160;
  data.frameHeight = 90;
  data.spriteColumn = columns;
  // Makes the optional list present but empty, which is not the same as having no list.
  data.previewSpriteInfos.emplace();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    vorna::PreviewSpriteInfos sheet;
    // The number of the sheet is appended, giving "sheet0" and "sheet1", so an expected url also
    // tells which sheet was picked.
    sheet.url = url + std::to_string(i);
    sheet.frameCount = static_cast<std::int64_t>(sheets[i].size());
    sheet.times = sheets[i];
    data.previewSpriteInfos->push_back(sheet);
  }
  return data;
}

// The frame taken is the first one later than the position. For 5 s among 0, 10, 20 and 30 s that
// is index 1; in two columns its column is 1 % 2 = 1 and its row 1 / 2 = 0, so the cell starts at
// (160, 0). A position equal to a frame's time moves on to the next: 10 s gives index 2 and the
// cell (0, 90).
TEST(SeekPreviewLookup, PicksTheFirstLaterFrameOnOneTimelineAcrossSheets) {
  struct Case {
    const char* name;
    std::optional<vorna::SeekPreviewData> data;
    std::int64_t posMs;
    std::optional<vorna::ServerThumbnailData> expected;
  };
  const auto one = record({{0, 10000, 20000, 30000}}, 2);
  const auto two = record({{0, 10000}, {20000, 30000}}, 2);
  auto noColumns = one;
  // Without columns neither the row nor the column of a cell can be worked out, so the answer is
  // no thumbnail.
  noColumns.spriteColumn = 0;
  auto noSize = one;
  noSize.frameHeight.reset();
  auto noSheets = one;
  // The list stays present and only loses its sheets, so a check for presence alone is not enough.
  noSheets.previewSpriteInfos->clear();
  // With two sheets the search runs on across them, but the cell is counted within its own sheet:
  // 15 s leads to 20 s, the first frame of the second sheet, hence cell (0, 0). Position 0 has no
  // thumbnail although later frames exist.
  const Case cases[] = {
      {"5 s: index 1, cell (1, 0)", one, 5000, {{"sheet0", QRectF(160, 0, 160, 90)}}},
      {"10 s: index 2, cell (0, 1)", one, 10000, {{"sheet0", QRectF(0, 90, 160, 90)}}},
      {"30 s: after the last frame", one, 30000, std::nullopt},
      {"15 s: the second sheet's cell (0, 0)", two, 15000, {{"sheet1", QRectF(0, 0, 160, 90)}}},
      {"0 s", one, 0, std::nullopt},
      {"no record", std::nullopt, 5000, std::nullopt},
      {"no sheets", noSheets, 5000, std::nullopt},
      {"column count 0", noColumns, 5000, std::nullopt},
      {"no frame height", noSize, 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vorna::_genServerThumbnailData(c.data, c.posMs), c.expected);
  }
}

TEST(SeekPreviewLookup, TheIndexIsTheFirstEqualTime) {
  // A repeated time picks its first place in the sheet.
  const auto data = record({{0, 10000, 10000, 20000}}, 2);
  // Places 1 and 2 both hold 10 s. Place 1 gives (160, 0), while place 2 would give (0, 90).
  EXPECT_EQ(vorna::_genServerThumbnailData(data, 5000),
            (vorna::ServerThumbnailData{"sheet0", QRectF(160, 0, 160, 90)}));
}

// --- Thumbnails against the local service -----------------------------------

QByteArray pngOf(const QImage& image) {
  // PNG keeps each pixel exact, so the colours painted in a test are the ones the view decodes.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ThumbnailTest : public app_test::CloudTestBase {
 protected:
  // The colours of the two cells of fixtures/media/sprite.jpg.
  static inline const QColor kLeftCell{0xD0, 0x30, 0x20};
  static inline const QColor kRightCell{0x20, 0x60, 0xD0};

  void SetUp() override {
    CloudTestBase::SetUp();
    ASSERT_TRUE(cacheDir.isValid());
    previousCache = vorna::appPath().cachePath;
    // Each test gets an empty cache directory. A sheet kept from an earlier test would be read
    // from disk, and the counts of requests would come out too low.
    vorna::appPath().cachePath = cacheDir.path().toStdString();
    vorna::Store::setFactory(nullptr);
    // The switch keeps the first value it reads, so what another test read has to be dropped here.
    vorna::PreviewThumbnailCMS::reset();
  }
  void TearDown() override {
    // The window goes first and takes the bar with it, while the store and the manager are still
    // there; settling then runs what its removal left in the queues. After this `bar` points to
    // nothing valid.
    screen.reset();
    settleSeek();
    vorna::Store::setFactory(nullptr);
    vorna::PreviewThumbnailCMS::reset();
    vorna::appPath().cachePath = previousCache;
    CloudTestBase::TearDown();
  }

  // The fixture's play record: one sheet of two 160 × 90 frames in two
  // columns, at 0 and 10 s.
  static vorna::V2PlayData sheetData(const std::string& url, std::int64_t width = 160,
                                     std::int64_t height = 90) {
    // With frames at 0 and 10 s, any position above 0 and below 10 s picks the second frame, which
    // is the right-hand cell.
    vorna::SeekPreviewData data = record({{0, 10000}}, 2);
    // Replaces the "sheet0" that record() made up with an address that can be fetched.
    data.previewSpriteInfos->front().url = url;
    data.frameWidth = width;
    data.frameHeight = height;
    vorna::V2PlayData play;
    play.seekPreviewData = data;
    return play;
  }
  // The store keeps `play` as the play data of the video.
  static void setPlayData(vorna::V2PlayData play) {
    vorna::UpdatePlayDataAction action;
    action.playData.emplace(std::move(play));
    vorna::store().dispatch(std::move(action));
  }
  void playSheet(const std::string& url, std::int64_t width = 160, std::int64_t height = 90) {
    setPlayData(sheetData(url, width, height));
  }
  std::string sheetUrl() const { return cloud().baseUrl() + "/media/sprite.jpg"; }
  // Counts what reached the service, so an image served from memory or disk does not add to it.
  std::size_t requestsOf(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : cloud().requests()) count += request.path == path;
    return count;
  }

  // A progress bar alone on a dark window, with the pointer over it at
  // `share` of its width.
  vorna::VideoSliders* mount() {
    // A second mount in the same test replaces the window and destroys the bar in it, so pointers
    // taken from the earlier one must not be used again.
    screen = std::make_unique<SeekBackdrop>();
    bar = new vorna::VideoSliders(screen.get());
    bar->setGeometry(0, 300, 900, bar->height());
    screen->show();
    settleSeek();
    return bar;
  }
  void hover(double share) {
    // Asked for on each hover, because the bar can have another slider in use, as it does when it
    // shows chapters.
    QWidget* slider = bar->slider();
    // Called by hand, since a move event sent straight to the slider does not produce an enter for
    // the bar.
    bar->onPointerEnter();
    // A share of 0.055 is 5.5 s of 100 s and reads "00:05"; half a second of room on either side
    // keeps pixel rounding from changing the label.
    pointer(slider, QEvent::MouseMove, slider->width() * share);
    settleSeek();
  }
  vorna::PreviewThumbnail* thumbnail() const {
    // Null both before the pop-up exists and when the pop-up is the plain time label.
    return descendant<vorna::PreviewThumbnail>(bar->previewPopup());
  }
  bool waitForImage() {
    // The sheet arrives over a real local connection, so the wait is on the result and not on the
    // manual clock.
    return pumpUntil([&] { return thumbnail() && thumbnail()->frame()->hasImage(); });
  }

  QTemporaryDir cacheDir;
  std::optional<std::string> previousCache;
  SeekManager manager;
  // Declared after the manager, so even without TearDown the window would be destroyed before it.
  std::unique_ptr<SeekBackdrop> screen;
  vorna::VideoSliders* bar = nullptr;
};

TEST_F(ThumbnailTest, ThePopUpIsTheThumbnailBoxOnlyWithTheSwitchOnAndFrames) {
  struct Case {
    const char* name;
    std::optional<bool> flag;  // none: the key is absent
    std::optional<std::int64_t> frames;
    bool record;
    bool thumbnail;
  };
  // A missing key counts as switched on; only an explicit false turns the thumbnails off. A frame
  // count of 0, no count and no record each lead back to the plain label.
  const Case cases[] = {
      {"absent key, frames", std::nullopt, 2, true, true},
      {"switch on, frames", true, 2, true, true},
      {"switch off", false, 2, true, false},
      {"frame count 0", true, 0, true, false},
      {"no frame count", true, std::nullopt, true, false},
      {"no record", true, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorna::JsonMap config;
    if (c.flag) config["cloud_video_preview_thumbnail_enable"] = switchValue(*c.flag);
    vorna::CMSServiceShared().setConfigData(config);
    // The reset has to come before anything asks for the switch in this pass, or the value of the
    // previous case would still hold.
    vorna::PreviewThumbnailCMS::reset();
    vorna::V2PlayData play = sheetData(sheetUrl());
    play.seekPreviewData->totalFrameCount = c.frames;
    if (!c.record) play.seekPreviewData.reset();
    setPlayData(play);
    EXPECT_EQ(vorna::isPreviewThumbnailEnabled(), c.thumbnail);
    mount();
    hover(0.055);
    ASSERT_NE(bar->previewPopup(), nullptr);
    if (c.thumbnail) {
      // The two kinds of pop-up are told apart by size as well: the box is 157 high, the plain
      // label 30.
      EXPECT_EQ(bar->previewPopup()->size(), QSize(200, 157));
      ASSERT_NE(thumbnail(), nullptr);
      EXPECT_EQ(thumbnail()->timeText(), "00:05");
    } else {
      EXPECT_EQ(bar->previewPopup()->height(), 30);
      EXPECT_EQ(bar->previewText(), "00:05");
    }
  }
  // The switch is read once: a later change of the configuration is not seen.
  vorna::CMSServiceShared().setConfigData(
      vorna::JsonMap{{"cloud_video_preview_thumbnail_enable", switchValue(false)}});
  // The last case read true, and that holds until the next reset.
  EXPECT_TRUE(vorna::PreviewThumbnailCMS::enable());
}

TEST_F(ThumbnailTest, HoveringBackAndForthInsideOneSheetFetchesItOnce) {
  playSheet(sheetUrl());
  mount();
  hover(0.055);
  ASSERT_TRUE(waitForImage());
  // From 1.5 s to 9.5 s each share lands between the two frames, so each needs the same cell of
  // the same sheet.
  for (double share : {0.025, 0.085, 0.015, 0.055, 0.095}) {
    hover(share);
    EXPECT_TRUE(thumbnail()->frame()->hasImage());
  }
  // Gives a stray second request time to reach the service before the count is taken.
  pumpBriefly();
  EXPECT_EQ(requestsOf("/media/sprite.jpg"), 1u);
  // 0 s and times after the last frame show the grey box.
  hover(0.0);
  EXPECT_FALSE(thumbnail()->frame()->isVisibleTo(thumbnail()));
  hover(0.505);
  // 50.5 s lies past the last frame at 10 s. The picture goes, but the time below it still follows
  // the pointer.
  EXPECT_FALSE(thumbnail()->frame()->isVisibleTo(thumbnail()));
  EXPECT_EQ(thumbnail()->timeText(), "00:50");
}

TEST_F(ThumbnailTest, ViewsAskingWhileTheSheetIsOnItsWayShareTheFetch) {
  fake_cloud::Answer held;
  held.kind = fake_cloud::Answer::Kind::held;
  held.gate = "sheet";
  // 320 by 90 holds two frames of 160 by 90, so the rectangles of both views lie inside the
  // picture.
  held.body = pngOf(QImage(QSize(320, 90), QImage::Format_RGB32)).toStdString();
  held.contentType = "image/png";
  cloud().script({"GET", "/held.png", std::nullopt}, {held});
  const std::string url = cloud().baseUrl() + "/held.png";
  vorna::ServerThumbnail first;
  vorna::ServerThumbnail second;
  first.setData({url, QRectF(0, 0, 160, 90)});
  // The second view must ask only once the first request is waiting at the gate; earlier, there
  // would be no running fetch to share.
  ASSERT_TRUE(pumpUntil([&] { return cloud().heldCount("sheet") == 1; }));
  second.setData({url, QRectF(160, 0, 160, 90)});
  // Leaves the second view time to send a request of its own, which the count at the end would
  // catch.
  pumpBriefly();
  cloud().release("sheet");
  ASSERT_TRUE(pumpUntil([&] { return first.hasImage() && second.hasImage(); }));
  EXPECT_EQ(requestsOf("/held.png"), 1u);
}

TEST_F(ThumbnailTest, TheChosenCellFillsTheFrameBoxFromItsTopLeftCorner) {
  // A sheet of 240 × 150 frames: the second cell is green with a white
  // corner at its bottom right that the 186 × 115 box must crop away.
  QImage big(QSize(480, 150), QImage::Format_RGB32);
  big.fill(Qt::black);
  {
    QPainter painter(&big);
    painter.fillRect(QRect(240, 0, 240, 150), QColor(30, 200, 60));
    // 54 by 35 is what remains of a 240 by 150 frame beyond 186 by 115.
    painter.fillRect(QRect(240 + 186, 115, 54, 35), Qt::white);
  }
  fake_cloud::Answer answer;
  answer.body = pngOf(big).toStdString();
  answer.contentType = "image/png";
  cloud().script({"GET", "/big.png", std::nullopt}, {answer});

  struct Case {
    const char* name;
    std::string path;
    QSize frame;
    QColor cell;
    bool fills;  // the frame covers the whole box
  };
  const Case cases[] = {
      {"smaller frame", "/media/sprite.jpg", {160, 90}, kRightCell, false},
      {"larger frame", "/big.png", {240, 150}, QColor(30, 200, 60), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    playSheet(cloud().baseUrl() + c.path, c.frame.width(), c.frame.height());
    mount();
    hover(0.055);
    ASSERT_TRUE(waitForImage());
    settleSeek();
    const QImage picture = saved(screen->grab().toImage(), c.fills ? "thumb_large" : "thumb_small");
    const QRect box(thumbnail()->frame()->mapTo(screen.get(), QPoint()), QSize(186, 115));
    // JPEG changes colours slightly, so each channel may be off by up to 23.
    const auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
             std::abs(a.blue() - b.blue()) < 24;
    };
    EXPECT_TRUE(near(picture.pixelColor(box.topLeft() + QPoint(10, 10)), c.cell));
    // Ten pixels inside the visible right edge: 150 for the frame of 160, and 176 for the frame of
    // 240, which is cut at 186.
    const int right = std::min(c.frame.width(), 186) - 10;
    EXPECT_TRUE(near(picture.pixelColor(box.topLeft() + QPoint(right, 40)), c.cell));
    const QPoint lastInside = box.topLeft() + QPoint(180, 110);
    // The point (180, 110) is outside a 160 by 90 frame, which is therefore not stretched. In the
    // large one it must be green; a frame shrunk to fit would show its white corner there.
    EXPECT_EQ(near(picture.pixelColor(lastInside), c.cell), c.fills);
    // Nothing of the sheet is drawn past the box.
    EXPECT_FALSE(near(picture.pixelColor(box.topLeft() + QPoint(190, 50)), c.cell));
    // 119 is four pixels below the box of 115, as 190 above is four to the right of 186.
    EXPECT_FALSE(near(picture.pixelColor(box.topLeft() + QPoint(50, 119)), c.cell));
  }
}

TEST_F(ThumbnailTest, AnUnreachableSheetKeepsTheLoadingText) {
  fake_cloud::Answer missing;
  missing.status = 404;
  missing.body = "{}";
  cloud().script({"GET", "/gone.jpg", std::nullopt}, {missing});
  playSheet(cloud().baseUrl() + "/gone.jpg");
  mount();
  hover(0.055);
  ASSERT_TRUE(pumpUntil([&] { return requestsOf("/gone.jpg") == 1; }));
  // The request has arrived, but its 404 still has to travel back and be handled before the view
  // is checked.
  pumpBriefly();
  settleSeek();
  ASSERT_NE(thumbnail(), nullptr);
  // A failed sheet leaves the frame visible without an image, unlike a position that has no frame,
  // where the frame itself is hidden.
  EXPECT_TRUE(thumbnail()->frame()->isVisibleTo(thumbnail()));
  EXPECT_FALSE(thumbnail()->frame()->hasImage());
  const QImage picture = saved(screen->grab().toImage(), "thumb_unreachable");
  const QRect box(thumbnail()->frame()->mapTo(screen.get(), QPoint()), QSize(186, 115));
  int light = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      light += picture.pixelColor(x, y).lightness() > 200;
  EXPECT_GT(light, 10) << "the loading text is drawn";
}

TEST_F(ThumbnailTest, TheCookieGoesOnlyToServiceHosts) {
  setDesktopCookieText("sid=desk");
  struct Case {
    std::string url;
    bool cookie;
  };
  const Case cases[] = {{sheetUrl(), true}, {foreignBase() + "/media/sprite.jpg", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Forgets the requests of the case before, so that exactly one is expected below.
    cloud().reset();
    // A new directory for each case makes sure the picture is really requested. It outlives the
    // view, which is declared later and destroyed first.
    QTemporaryDir fresh;
    vorna::appPath().cachePath = fresh.path().toStdString();
    vorna::ServerThumbnail view;
    view.setData({c.url, QRectF(0, 0, 160, 90)});
    ASSERT_TRUE(pumpUntil([&] { return view.hasImage(); }));
    const auto requests = cloud().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].hadCookie, c.cookie);
  }
}

// --- Chapter bar ---------------------------------------------------------------

vorna::ai::AISectionSummary chapter(std::string id, std::int64_t start, std::int64_t end,
                                    std::string headline = "", std::string summary = "") {
  // Start and end are in milliseconds, while the blocks made from them are in percent of the
  // duration.
  return {std::move(id), start, end, std::move(headline), std::move(summary)};
}

TEST(ChapterBlocks, ChaptersWithGapsClampedToTheDuration) {
  using Block = vorna::AISummaryBlock;
  const auto a = chapter("a", 10000, 40000);
  const auto b = chapter("b", 40000, 100000);
  struct Case {
    const char* name;
    std::vector<vorna::ai::AISectionSummary> chapters;
    std::int64_t durMs;
    std::vector<Block> expected;
  };
  const auto c = chapter("c", 30000, 120000);
  const auto early = chapter("e", 20000, 35000);
  // Gaps become blocks without a chapter. An end past the duration is cut, so 120 s of 100 s
  // becomes 100. In the overlap case the second chapter starts at 20, before the first ends at 40,
  // so nothing goes between them, and the closing gap starts at 35, where the last chapter ends. A
  // duration of 0 gives no blocks.
  const Case cases[] = {
      {"gap, two chapters", {a, b}, 100000, {{0, 10, {}}, {10, 40, a}, {40, 100, b}}},
      {"trailing gap", {a}, 100000, {{0, 10, {}}, {10, 40, a}, {40, 100, {}}}},
      {"beyond the end", {c}, 100000, {{0, 30, {}}, {30, 100, c}}},
      {"overlap: no gap",
       {a, early},
       100000,
       {{0, 10, {}}, {10, 40, a}, {20, 35, early}, {35, 100, {}}}},
      {"duration 0", {a, b}, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(vorna::ai_summary_geometry::summaryBlocks(k.chapters, k.durMs), k.expected);
  }
  EXPECT_EQ((Block{10, 40, a}).toString(), "a [10.0:40.0]");
}

// On a 400 px bar the block from 10 to 40 % starts at 40 and spans 120 px, of which 2 are left
// free as the gap: 118. A play point at 25 % puts 60 - 2 = 58 px in the left piece and 60 in the
// right, which starts at 98. Only the outer ends are round.
TEST(ChapterBlocks, PiecesLeaveAGapSkipNarrowBlocksAndSplitAtThePlayPoint) {
  using Piece = vorna::ai_summary_geometry::BlockPiece;
  const vorna::AISummaryBlock block{10, 40, chapter("a", 0, 0)};
  struct Case {
    const char* name;
    vorna::AISummaryBlock block;
    double thumbPos;
    bool hovered;
    std::vector<Piece> expected;
  };
  // At its very start the left piece would be -2 px wide and is held at 0. A block of 0.6 % is
  // dropped, while 0.7 % is 2.8 px and keeps 0.8 after the gap. Hovering raises the top from 6 to
  // 3 and leaves the bottom at 10.
  const Case cases[] = {
      {"whole, 2 px short", block, 80, false, {{QRectF(40, 6, 118, 4), true, true}}},
      {"hovered is taller", block, 0, true, {{QRectF(40, 3, 118, 7), true, true}}},
      {"split at 25 %",
       block,
       25,
       false,
       {{QRectF(40, 6, 58, 4), true, false}, {QRectF(98, 6, 60, 4), false, true}}},
      {"split at its start",
       block,
       10,
       false,
       {{QRectF(40, 6, 0, 4), true, false}, {QRectF(40, 6, 118, 4), false, true}}},
      {"under 0.7 %", {50, 50.6, {}}, 0, false, {}},
      {"just wide enough", {50, 50.7, {}}, 0, false, {{QRectF(200, 6, 0.8, 4), true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces =
        vorna::ai_summary_geometry::blockPieces(c.block, 400, c.thumbPos, c.hovered);
    // Has to stop the case on a mismatch, as the loop indexes both lists by the same number.
    ASSERT_EQ(pieces.size(), c.expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].roundLeft, c.expected[i].roundLeft);
      EXPECT_EQ(pieces[i].roundRight, c.expected[i].roundRight);
      EXPECT_NEAR(pieces[i].rect.x(), c.expected[i].rect.x(), 1e-9);
      EXPECT_NEAR(pieces[i].rect.width(), c.expected[i].rect.width(), 1e-9);
      EXPECT_EQ(pieces[i].rect.top(), c.expected[i].rect.top());
      EXPECT_EQ(pieces[i].rect.height(), c.expected[i].rect.height());
    }
  }
}

// The play point is a percentage and the buffer a share, so 30 and 0.6 become stops at 0.3 and
// 0.6. Opacity is 1 up to the play point, 0.3 up to the buffer and 0.2 beyond. Each change happens
// within 0.001, which draws as a hard edge; at the far end that step is held at 1.
TEST(ChapterBlocks, MaskIsPlayedThenBufferedThenTheRestWithClampedStops) {
  struct Case {
    double thumbPos, buffer;
    std::vector<vorna::ai_summary_geometry::MaskStop> expected;
  };
  const Case cases[] = {
      {30, 0.6, {{0, 1}, {0.3, 1}, {0.301, 0.3}, {0.6, 0.3}, {0.601, 0.2}, {1, 0.2}}},
      // A buffer behind the play point is taken up to it.
      {50, 0.2, {{0, 1}, {0.5, 1}, {0.501, 0.3}, {0.5, 0.3}, {0.501, 0.2}, {1, 0.2}}},
      {100, 1, {{0, 1}, {1, 1}, {1, 0.3}, {1, 0.3}, {1, 0.2}, {1, 0.2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thumbPos);
    const auto stops = vorna::ai_summary_geometry::maskStops(c.thumbPos, c.buffer);
    ASSERT_EQ(stops.size(), c.expected.size());
    for (std::size_t i = 0; i < stops.size(); ++i) {
      EXPECT_NEAR(stops[i].position, c.expected[i].position, 1e-9);
      EXPECT_EQ(stops[i].opacity, c.expected[i].opacity);
    }
  }
}

TEST(ChapterBlocks, CardStaysInsideTheWindowAndTheBar) {
  // A 400 px bar 100 px from the window's left: the bounds are [-85, 50].
  EXPECT_EQ(vorna::ai_summary_geometry::cardLeft(50, 400, 100), 0);
  // The card is 400 wide and centred on the point: 50 % gives 200 - 200 = 0, and here 40 - 200 =
  // -160 is raised to -85, which is 15 px from the window's left edge.
  EXPECT_EQ(vorna::ai_summary_geometry::cardLeft(10, 400, 100), -85);
  EXPECT_EQ(vorna::ai_summary_geometry::cardLeft(100, 400, 100), 50);
  // Bounds the other way round are taken in order.
  EXPECT_EQ(vorna::ai_summary_geometry::cardLeft(50, 300, 0), -50);
}

// The chapter bar and the progress bar with a fake desktop application that
// receives the statistics.
class ChapterBarTest : public app_test::BridgeTestBase {
 protected:
  ChapterBarTest() {
    vorna::Store::setFactory(nullptr);
    // The manager is given the address of a member, so the destructor has to take it off again
    // before that member is gone.
    manager->addObserver(&heard);
  }
  ~ChapterBarTest() override {
    // The slider's callbacks write into `ends` and `drags`, which are declared after the window
    // and would be destroyed before it. Dropping the window here keeps them valid for as long as
    // the slider lives.
    screen.reset();
    settleSeek();
    manager->removeObserver(&heard);
    vorna::Store::setFactory(nullptr);
  }

  // A 400 px chapter bar 100 px from the window's left edge.
  vorna::AiSummarySlider* mountSlider(std::vector<vorna::ai::AISectionSummary> chapters) {
    screen = std::make_unique<SeekBackdrop>(QSize(900, 400));
    // The first callback gets the position in percent when a seek ends, the second gets true when
    // a drag starts and false when it stops.
    auto* slider = new vorna::AiSummarySlider([this](double v) { ends.push_back(v); },
                                              [this](bool d) { drags.push_back(d); }, screen.get());
    slider->setGeometry(100, 300, 400, 16);
    // The play point is in percent and the buffer a share of the whole, so this is the start with
    // half the video loaded.
    slider->setConfig(0, 0.5, std::move(chapters));
    screen->show();
    settleSeek();
    return slider;
  }
  static std::vector<vorna::ai::AISectionSummary> twoChapters() {
    return {chapter("a", 10000, 40000, "Opening", "The first part of the video."),
            chapter("b", 40000, 100000, "Main part", "The rest of it.")};
  }
  void setChapters(std::vector<vorna::ai::AISectionSummary> chapters) {
    // Works on a copy that is put back whole and not through an action, so a test still has to
    // cause an update before the bar shows the chapters.
    vorna::AppState state = vorna::store().state();
    auto task = std::make_shared<vorna::ai::AISectionSummaryTask>(vorna::Json::object());
    task->status = vorna::ai::AITaskStatus::success;
    task->data = std::move(chapters);
    state.aiSummary->sectionSummary =
        std::make_shared<const vorna::ai::VMSectionSummary>(vorna::ai::VMSectionSummary{task, {}});
    vorna::store().container().replaceSilently(state);
  }
  long count(const std::string& stat) {
    // Kept in a variable so that begin and end belong to the same list.
    const auto sent = stats();
    return std::count(sent.begin(), sent.end(), stat);
  }

  SeekManager manager;
  SeekRecorder heard;
  std::unique_ptr<SeekBackdrop> screen;
  std::vector<double> ends;
  std::vector<bool> drags;
};

TEST_F(ChapterBarTest, HoveringAChapterShowsItsCardAndAGapShowsNone) {
  vorna::AiSummarySlider* slider = mountSlider(twoChapters());
  ASSERT_EQ(slider->blocks.size(), 3u);
  pointer(slider, QEvent::MouseMove, 20);  // 5 %: the gap
  EXPECT_TRUE(slider->isHover);
  EXPECT_EQ(slider->card(), nullptr);
  EXPECT_EQ(count("fact.exposure preview_ai_section_content"), 0);

  pointer(slider, QEvent::MouseMove, 200);  // 50 %: chapter b
  ASSERT_NE(slider->card(), nullptr);
  // The card sits in the window and not in the bar, so its x is the bar's 100 plus the left edge
  // worked out in the bar.
  EXPECT_EQ(slider->card()->x(), 100);  // left edge 0 in the bar
  EXPECT_EQ(slider->card()->width(), 400);
  // The card ends at y = 294, six pixels above the bar. The + 1 is needed because bottom() names
  // the last row inside the rectangle.
  EXPECT_EQ(slider->card()->geometry().bottom() + 1, 300 + 1 + 14 - 21);
  pointer(slider, QEvent::MouseMove, 44);  // 11 %: chapter a, card held 15 from the edge
  ASSERT_NE(slider->card(), nullptr);
  EXPECT_EQ(slider->card()->x(), 15);
  saved(screen->grab().toImage(), "chapter_card");
  // Going straight from one chapter to the next keeps the card up and is not reported again; only
  // a card that appears after none was shown counts.
  EXPECT_EQ(count("fact.exposure preview_ai_section_content"), 1);

  pointer(slider, QEvent::MouseMove, 20);
  EXPECT_EQ(slider->card(), nullptr);
  pointer(slider, QEvent::MouseMove, 300);
  EXPECT_NE(slider->card(), nullptr);
  leave(slider);
  EXPECT_EQ(slider->card(), nullptr);
  EXPECT_FALSE(slider->hoverPos);
  EXPECT_THAT(stats(), ElementsAre("fact.exposure preview_ai_section_content",
                                   "fact.exposure preview_ai_section_content"));
}

TEST_F(ChapterBarTest, ChaptersThatArriveBeforeTheDurationAreDrawnOnceItIsKnown) {
  manager.setDuration(std::chrono::seconds(0));
  vorna::AiSummarySlider* slider = mountSlider(twoChapters());
  // Percentages cannot be worked out from a duration of 0, so the chapters are taken in without
  // any blocks.
  EXPECT_TRUE(slider->blocks.empty());
  const QImage blank = saved(slider->grab().toImage(), "chapter_bar_no_duration");
  // The player reports the duration; the next progress update lays the
  // chapters out.
  manager.setDuration(std::chrono::seconds(100));
  // The chapters are the same as before; the new duration alone must be enough to lay them out.
  slider->setConfig(0, 0.5, twoChapters());
  settleSeek();
  ASSERT_EQ(slider->blocks.size(), 3u);
  saved(screen->grab().toImage(), "chapter_bar_late_duration");
  const QImage drawn = slider->grab().toImage();
  int changed = 0;
  for (int x = 0; x < drawn.width(); x += 4) {
    // Samples the middle row at every fourth pixel, 100 points on a 400 px bar, of which more than
    // 50 have to differ from the blank one.
    changed += drawn.pixelColor(x, drawn.height() / 2) != blank.pixelColor(x, blank.height() / 2);
  }
  EXPECT_GT(changed, drawn.width() / 8);
  // A later change of duration moves the blocks again.
  const double before = slider->blocks[1].start;
  manager.setDuration(std::chrono::seconds(200));
  slider->setConfig(0, 0.5, twoChapters());
  // With 200 s the first chapter's start at 10 s moves from 10 % to 5 %.
  EXPECT_NE(slider->blocks[1].start, before);
}

TEST_F(ChapterBarTest, TheCardShowsTimeHeadlineAndAtMostFiveLinesOfSummary) {
  std::string longText;
  // 840 characters, far more than five lines of the card can hold.
  for (int i = 0; i < 60; ++i) longText += "chapter words ";
  manager.setDuration(std::chrono::seconds(7200));
  vorna::AiSummarySlider* slider = mountSlider(
      {chapter("a", 0, 3600000, "Short"), chapter("b", 3600000, 7200000, "", longText)});
  pointer(slider, QEvent::MouseMove, 300);  // 75 %: 5400 s
  ASSERT_NE(slider->card(), nullptr);
  const QWidget* card = slider->card();
  // 18 + row + 14 + five lines of 20 + 18.
  EXPECT_GE(card->height(), 18 + 14 + 100 + 18 + 10);
  // The height of the time row depends on the font, so anything from 160 to 175 passes. A sixth
  // line would add 20 and go past the upper bound even with the lowest row.
  EXPECT_LE(card->height(), 18 + 14 + 101 + 18 + 24);
  saved(screen->grab().toImage(), "chapter_card_long");
}

TEST_F(ChapterBarTest, APressReportsAtOnceAndADragOnceAtItsEnd) {
  vorna::AiSummarySlider* slider = mountSlider(twoChapters());
  pointer(slider, QEvent::MouseButtonPress, 100, Qt::LeftButton);
  pointer(slider, QEvent::MouseButtonRelease, 100);
  // 100 of 400 px is 25 %. A click reports on release and never touches the drag callback.
  EXPECT_THAT(ends, ElementsAre(25));
  EXPECT_TRUE(drags.empty());
  // A press held still is a click once the press time-out passes.
  pointer(slider, QEvent::MouseButtonPress, 200, Qt::LeftButton);
  m_clock.advance(100ms);
  EXPECT_THAT(ends, ElementsAre(25, 50));
  pointer(slider, QEvent::MouseButtonRelease, 200);
  // The time-out has already reported this press, so letting go must not seek a second time.
  EXPECT_EQ(ends.size(), 2u);

  ends.clear();
  pointer(slider, QEvent::MouseButtonPress, 40, Qt::LeftButton);
  // Moving with the button held turns the press into a drag: the thumb follows to 120 / 400 = 30
  // %, but no position is reported yet.
  pointer(slider, QEvent::MouseMove, 120, Qt::LeftButton);
  EXPECT_THAT(drags, ElementsAre(true));
  EXPECT_TRUE(slider->isDragging);
  EXPECT_DOUBLE_EQ(slider->thumbPos, 30);
  // Playback progress does not pull the thumb back during the drag.
  slider->setConfig(5, 0.5, twoChapters());
  EXPECT_DOUBLE_EQ(slider->thumbPos, 30);
  pointer(slider, QEvent::MouseMove, 360, Qt::LeftButton);
  m_clock.advance(200ms);
  // The 200 ms are longer than the press time-out, which therefore must not fire once a drag is
  // under way.
  EXPECT_TRUE(ends.empty());
  pointer(slider, QEvent::MouseButtonRelease, 360);
  EXPECT_THAT(ends, ElementsAre(testing::DoubleNear(90, 1e-9)));
  EXPECT_THAT(drags, ElementsAre(true, false));
  slider->setConfig(5, 0.5, twoChapters());
  // The drag is over, so playback may move the thumb again.
  EXPECT_DOUBLE_EQ(slider->thumbPos, 5);
}

TEST_F(ChapterBarTest, TheCursorShowsWhileHoveringAndFadesOutOverHalfASecond) {
  vorna::AiSummarySlider* slider = mountSlider(twoChapters());
  slider->setConfig(50, 0.6, twoChapters());
  // White pixels of the disc above the blocks, around the play point.
  const auto whiteAtCursor = [&] {
    const QImage picture = screen->grab().toImage();
    // The play point at 50 % lies at x = 200. Three rows of seven pixels are looked at, 21 in all,
    // above the blocks, which start lower down.
    const QPoint origin = slider->mapTo(screen.get(), QPoint(200, 0));
    int white = 0;
    for (int y = 3; y <= 5; ++y)
      for (int dx = -3; dx <= 3; ++dx)
        white += picture.pixelColor(origin + QPoint(dx, y)).lightness() > 240;
    return white;
  };
  EXPECT_EQ(whiteAtCursor(), 0);
  pointer(slider, QEvent::MouseMove, 20);
  m_clock.advance(50ms);
  // Fading in takes 100 ms, so half of it gives half the opacity; fading out below takes 500 ms.
  EXPECT_NEAR(slider->cursorOpacity(), 0.5, 0.02);
  m_clock.advance(50ms);
  EXPECT_DOUBLE_EQ(slider->cursorOpacity(), 1.0);
  saved(screen->grab().toImage(), "chapter_cursor");
  EXPECT_GT(whiteAtCursor(), 15);
  // The cursor follows playback while the pointer rests over the bar.
  slider->setConfig(75, 0.8, twoChapters());
  EXPECT_DOUBLE_EQ(slider->thumbPos, 75);

  leave(slider);
  m_clock.advance(250ms);
  EXPECT_NEAR(slider->cursorOpacity(), 0.5, 0.02);
  m_clock.advance(250ms);
  EXPECT_DOUBLE_EQ(slider->cursorOpacity(), 0.0);
  // Brings the play point back to x = 200, or the count would look at a place where the cursor
  // could not be anyway.
  slider->setConfig(50, 0.6, twoChapters());
  EXPECT_EQ(whiteAtCursor(), 0);
}

TEST_F(ChapterBarTest, ANarrowChapterIsNotDrawnAndItsNeighboursKeepTheirPlaces) {
  vorna::AiSummarySlider* slider = mountSlider(
      {chapter("a", 0, 50000), chapter("tiny", 50000, 50500), chapter("b", 50500, 100000)});
  ASSERT_EQ(slider->blocks.size(), 3u);
  // 500 ms of 100 s is 0.5 %, below the 0.7 % limit. The chapter stays in the list of blocks and
  // just yields no piece to draw.
  EXPECT_TRUE(vorna::ai_summary_geometry::blockPieces(slider->blocks[1], 400, 0, false).empty());
  const QImage picture = saved(screen->grab().toImage(), "chapter_narrow");
  const QPoint origin = slider->mapTo(screen.get(), QPoint(0, 0));
  const int y = origin.y() + 1 + 8;  // inside the 4 px blocks
  // Blocks past the buffer are drawn at an opacity of only 0.2, so the limit sits just above the
  // backdrop's 40.
  const auto lit = [&](int x) { return picture.pixelColor(origin.x() + x, y).lightness() > 60; };
  EXPECT_TRUE(lit(100));
  // Chapter a ends at 200 - 2 = 198 px and b starts at 50.5 %, which is 202, so 195 and 205 are
  // just inside their blocks.
  EXPECT_TRUE(lit(195));
  EXPECT_FALSE(lit(199));  // the 2 px gap before b, no tiny block
  EXPECT_TRUE(lit(205));
}

TEST_F(ChapterBarTest, TheProgressBarShowsChaptersAndSeeksThroughItsOwnSeekStep) {
  setChapters(twoChapters());
  screen = std::make_unique<SeekBackdrop>(QSize(1200, 678));
  // The toolbar gives up its owning pointer here; from setParent on the window deletes it.
  QWidget* area = vorna::makeToolbar().release();
  area->setParent(screen.get());
  area->setGeometry(screen->rect());
  screen->show();
  settleSeek();
  auto* bar = descendant<vorna::VideoSliders>(area);
  ASSERT_NE(bar, nullptr);
  // Chapters in the store are not enough: the flag must be set too, and a progress update then
  // makes the bar switch.
  EXPECT_FALSE(bar->showsChapterBar());
  bar->showSliderSection = true;
  manager->notifyObserver(
      [](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(30s, 100s); });
  settleSeek();
  ASSERT_TRUE(bar->showsChapterBar());
  vorna::AiSummarySlider* slider = bar->chapterBar();
  ASSERT_NE(slider, nullptr);
  // The bar now hands out the chapter bar as its slider, so code that uses slider() reaches
  // whichever one is in use.
  EXPECT_EQ(bar->slider(), slider);
  EXPECT_DOUBLE_EQ(slider->thumbPos, 30);
  EXPECT_EQ(count("fact.exposure preview_ai_section"), 1);

  pointer(slider, QEvent::MouseMove, slider->width() * 0.6);
  saved(screen->grab().toImage(), "chapter_toolbar");
  pointer(slider, QEvent::MouseButtonPress, slider->width() * 0.376, Qt::LeftButton);
  pointer(slider, QEvent::MouseButtonRelease, slider->width() * 0.376);
  ASSERT_EQ(heard.seeks.size(), 1u);
  // The seek goes out in whole seconds, cut and not rounded, while the bar keeps 37.6 as its own
  // value.
  EXPECT_EQ(heard.seeks[0].first, 37);
  EXPECT_EQ(heard.seeks[0].second, vorna::SeekFrom::sliderbar);
  EXPECT_NEAR(bar->progressValue, 37.6, 0.1);
  EXPECT_EQ(count("fact.click play_seek"), 1);

  // While the chapter bar is dragged, progress does not move the bar.
  pointer(slider, QEvent::MouseButtonPress, slider->width() * 0.2, Qt::LeftButton);
  pointer(slider, QEvent::MouseMove, slider->width() * 0.7, Qt::LeftButton);
  EXPECT_TRUE(bar->isSectionDragging);
  manager->notifyObserver(
      [](vorna::VideoManagerEventObserver& o) { o.onDidUpdateProgress(10s, 100s); });
  // The update to 10 s is ignored during the drag. The bar keeps the last seek, and only the
  // chapter bar's thumb follows the pointer.
  EXPECT_NEAR(bar->progressValue, 37.6, 0.1);
  EXPECT_NEAR(slider->thumbPos, 70, 0.2);
  pointer(slider, QEvent::MouseButtonRelease, slider->width() * 0.7);
  EXPECT_FALSE(bar->isSectionDragging);
  ASSERT_EQ(heard.seeks.size(), 2u);
  // The share is turned into a pixel and back into whole seconds, so one second either way is
  // allowed.
  EXPECT_NEAR(heard.seeks[1].first, 70, 1);
  // The chapter bar stayed up through both seeks, so its showing is still reported just once.
  EXPECT_EQ(count("fact.exposure preview_ai_section"), 1);
}

}  // namespace
