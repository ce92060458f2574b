// Saving and copying pictures through the picture cache, against the local
// cloud-drive service.

#include "player_window.h"
#include "vorna_video_paly/utils/image_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <stdexcept>

#include "cloud_test_base.h"
#include "engine_plugins/clipboard_plugin.h"
#include "recording_startup.h"
#include "tulo/message_hub.h"
#include "tulo/plugin_registrar.h"
#include "tulo/ui/binding.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/image_cache.h"
#include "vorna_video_paly/utils/request.h"

namespace {

using namespace std::chrono_literals;
using fake_cloud::Answer;
using fake_cloud::Route;
using vorna::ImageUtil;

// Answers with a fixed path (none: cancelled) and records the proposals.
class FakeDialog final : public vorna::SaveFileDialog {
 public:
  // The proposal is recorded before the throw, so a failing dialog still shows up in proposed. As
  // this is a coroutine, the error is kept in the task and reaches whoever awaits it.
  QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override {
    proposed.push_back(suggestedName);
    if (fails) throw std::runtime_error("no dialog");
    co_return std::optional<QString>(chosen);
  }
  QCoro::Task<bool> confirmReplace(QString path) override {
    asked.push_back(path);
    co_return replace;
  }
  std::optional<QString> chosen;
  bool fails = false;
  bool replace = false;
  std::vector<QString> proposed;
  std::vector<QString> asked;
};

// Records the files written to the clipboard.
class FakeClipboard final : public vorna::ImageClipboard {
 public:
  QCoro::Task<bool> writeImage(QString path) override {
    paths.push_back(path);
    co_return answer;
  }
  bool answer = true;
  std::vector<QString> paths;
};

// Encodes a 4 by 3 picture in memory. Tests call it again for the expected bytes, which relies on
// equal pictures being encoded to equal bytes.
QByteArray pngBytes() {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::magenta);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Runs the picture functions with the cache folder, the dialog and the clipboard swapped for ones
// a test can inspect. Saved files go to saveDir and cached ones below cacheDir; both folders
// vanish with the fixture, so no test sees another's files.
class ImageUtilTest : public app_test::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    vorna::internal::resetCommonUtilState();
    clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(cacheDir.isValid());
    ASSERT_TRUE(saveDir.isValid());
    // appPath() outlives the fixture, so its value is kept here and put back in TearDown;
    // otherwise later tests would point at a deleted folder.
    previousCache = vorna::appPath().cachePath;
    vorna::appPath().cachePath = cacheDir.path().toStdString();
    Answer picture;
    picture.body = pngBytes().toStdString();
    picture.contentType = "image/png";
    cloud().script(Route{"GET", "/pic.png", std::nullopt}, {picture});
    cloud().script(Route{"GET", "/img", std::nullopt}, {picture});
  }
  void TearDown() override {
    vorna::appPath().cachePath = previousCache;
    vorna::Toast::clear();
    // The toast context is a plain pointer to app, so it is taken away before app is destroyed.
    // The window in turn was opened on the store of stores and has to go before it.
    vorna::Toast::setContext(nullptr);
    app.reset();
    stores.reset();
    vorna::internal::resetCommonUtilState();
    CloudTestBase::TearDown();
  }
  QString address(const std::string& path) const {
    return QString::fromStdString(cloud().baseUrl() + path);
  }
  QString chosen(const QString& name) const { return saveDir.filePath(name); }
  // A root view whose overlay receives the toasts.
  void showToasts() {
    stores.emplace();
    (void)vorna::store();
    app = app_test::openPlayerWindow(*stores->store(), {800, 500}, app_test::WindowShown::no);
    vorna::Toast::setContext(app.get());
  }

  QTemporaryDir cacheDir;
  QTemporaryDir saveDir;
  std::optional<std::string> previousCache;
  app_test::Installed<FakeDialog, &vorna::SaveFileDialog::setInstance> dialog;
  app_test::Installed<FakeClipboard, &vorna::ImageClipboard::setInstance> clipboard;
  std::optional<app_test::StoreScope> stores;
  // The root view's screens stay empty.
  app_test::ScreenFactoryScope screens;
  std::unique_ptr<vorna::MyApp> app;
};

// Traced on the second name: the backslash becomes 、, the star and the bar vanish, the double
// quote becomes a single one and the angle brackets become 《 and 》. For "name. " the dot is judged
// before the trailing space is trimmed, so it is not last and stays.
TEST_F(ImageUtilTest, FileNamesAreMadeSafe) {
  const std::pair<QString, QString> cases[] = {
      {"a/b:c?.jpg.", "ab：c？.jpg"},
      {"x\\y*z\"q<r>s|t", "x、yz'q《r》st"},
      {"line\nfeed\r\ttab\v", "linefeedtab"},
      // The dot is removed only when it is the last character.
      {"name. ", "name."},
      {"name  ", "name"},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(ImageUtil::replaceCharInFileName(name), expected) << name.toStdString();
}

// The format is the lower-cased text after the last dot, so "a.b.Jpeg" gives "jpeg". For an
// address the name comes from a query parameter: the first one decodes to attachment;
// filename="pic.webp", whose quotes must not end up in the format. Without such a parameter the
// fallback path decides.
TEST_F(ImageUtilTest, FormatsComeFromTheNameParameterOrTheFallback) {
  EXPECT_EQ(ImageUtil::getFileFormat("shot.PNG"), "png");
  EXPECT_EQ(ImageUtil::getFileFormat("a.b.Jpeg"), "jpeg");
  EXPECT_EQ(ImageUtil::getFileFormat("noextension"), "");
  const QString fallback = "/cache/images/abc.jpg";
  const std::pair<QString, QString> cases[] = {
      {"https://h/p?response-content-disposition=attachment%3B%20filename%3D%22pic.webp%22",
       "webp"},
      {"https://h/p?filename*=x.GIF&k=v", "gif"},
      {"https://h/p?k=v", "jpg"},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(ImageUtil::_getFormatFromUrl(url, fallback), expected) << url.toStdString();
}

// The proposal is the given name without its slash and final dot. An extension already in the
// chosen name is not replaced: "picture.jpg" becomes "picture.jpg.png".
TEST_F(ImageUtilTest, ASaveWritesTheChosenNameWithTheFormatAppended) {
  dialog->chosen = chosen("picture.jpg");
  run(ImageUtil::_downloadImage(address("/pic.png"), "a/b.png."));
  EXPECT_THAT(dialog->proposed, ::testing::ElementsAre("ab.png"));
  QFile saved(chosen("picture.jpg.png"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), pngBytes());
}

TEST_F(ImageUtilTest, AnExistingFileWithTheFormatIsReplacedOnlyWhenTheUserAgrees) {
  // Gives empty bytes for a file that cannot be opened, so a missing file fails the comparison
  // instead of stopping the test.
  const auto contentOf = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // Nothing there yet: no question.
  dialog->chosen = chosen("dog");
  run(ImageUtil::_downloadImage(address("/pic.png"), "dog"));
  EXPECT_TRUE(dialog->asked.empty());
  EXPECT_EQ(contentOf(chosen("dog.png")), pngBytes());

  // "cat" is chosen and "cat.png" exists: the user is asked about "cat.png".
  struct Case {
    bool replace;
    QByteArray kept;
  };
  for (const Case& c : {Case{false, "old picture"}, Case{true, pngBytes()}}) {
    SCOPED_TRACE(c.replace);
    {
      // The inner scope closes the file, which writes out its bytes before the save looks for it.
      QFile old(chosen("cat.png"));
      ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
      old.write("old picture");
    }
    dialog->asked.clear();
    dialog->chosen = chosen("cat");
    dialog->replace = c.replace;
    run(ImageUtil::_downloadImage(address("/pic.png"), "cat"));
    EXPECT_THAT(dialog->asked, ::testing::ElementsAre(chosen("cat.png")));
    EXPECT_EQ(contentOf(chosen("cat.png")), c.kept);
  }
}

// The name in the query decides, even against the picture's own type: the PNG is saved as
// shot.webp in the first case. The others fall back to jpg. "..%2F..%2Fescape" decodes to
// ../../escape, where "/escape" follows the last dot; "a.png%2Fx" leaves "png/x"; "a.%2E%2E" ends
// in a dot and leaves nothing; the last has thirteen letters.
TEST_F(ImageUtilTest, AFormatThatIsNoPlainExtensionGivesJpg) {
  const std::pair<std::string, QString> cases[] = {
      {"/img?filename=a.webp", "shot.webp"},         {"/img?filename=..%2F..%2Fescape", "shot.jpg"},
      {"/img?filename=a.png%2Fx", "shot.jpg"},       {"/img?filename=a.%2E%2E", "shot.jpg"},
      {"/img?filename=a.toolongformat", "shot.jpg"},
  };
  for (const auto& [path, file] : cases) {
    SCOPED_TRACE(path);
    dialog->chosen = chosen("shot");
    run(ImageUtil::_downloadImage(address(path), "shot"));
    EXPECT_TRUE(QFile::exists(chosen(file)));
    // Four of the cases end in shot.jpg. Without the removal the next one would find the file and
    // ask, and the fake refuses by default. It also lets the check below demand an empty folder.
    QFile::remove(chosen(file));
    // Nothing was written outside the chosen folder.
    EXPECT_TRUE(QDir(saveDir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(saveDir.path() + "/..").entryList({"escape*"}).isEmpty());
  }
}

// The dialog comes before the download, so neither a cancelled nor a throwing dialog costs a
// request. The empty address is turned away even earlier: three calls leave two proposals.
TEST_F(ImageUtilTest, ACancelledOrFailedDialogFetchesNothing) {
  dialog->chosen = std::nullopt;
  run(ImageUtil::_downloadImage(address("/pic.png"), "x"));
  dialog->fails = true;
  run(ImageUtil::_downloadImage(address("/pic.png"), "x"));
  run(ImageUtil::_downloadImage("", "x"));
  EXPECT_EQ(dialog->proposed.size(), 2u);
  EXPECT_EQ(cloud().requestCount(), 0u);
}

// The calls are not awaited. The fake dialog answers without suspending, so its proposals can be
// counted right after each call. The second call falls into the same second and is dropped; 1001
// ms later the limit has passed.
TEST_F(ImageUtilTest, DownloadImageRunsOncePerSecond) {
  dialog->chosen = std::nullopt;
  ImageUtil::downloadImage(address("/pic.png"), "x");
  ImageUtil::downloadImage(address("/pic.png"), "x");
  EXPECT_EQ(dialog->proposed.size(), 1u);
  clock.advance(1001ms);
  ImageUtil::downloadImage(address("/pic.png"), "x");
  EXPECT_EQ(dialog->proposed.size(), 2u);
}

TEST_F(ImageUtilTest, CopyPutsTheCachedFileOnTheClipboardAndSaysSo) {
  showToasts();
  run(ImageUtil::copyImage(address("/pic.png")));
  ASSERT_EQ(clipboard->paths.size(), 1u);
  EXPECT_TRUE(clipboard->paths[0].startsWith(cacheDir.path() + "/images/"));
  QFile cached(clipboard->paths[0]);
  ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
  EXPECT_EQ(cached.readAll(), pngBytes());
  EXPECT_EQ(vorna::Toast::message(), "复制成功");
  EXPECT_TRUE(vorna::Toast::entry());

  // A refused copy and a failed fetch show nothing.
  vorna::Toast::clear();
  clipboard->answer = false;
  run(ImageUtil::copyImage(address("/pic.png")));
  EXPECT_EQ(vorna::Toast::entry(), nullptr);
  clipboard->answer = true;
  run(ImageUtil::copyImage(address("/missing.png")));
  // The two paths are the first copy and the refused one, which the fake records as well; the
  // failed fetch never got as far as the clipboard.
  EXPECT_EQ(clipboard->paths.size(), 2u);
  EXPECT_EQ(vorna::Toast::entry(), nullptr);
}

TEST_F(ImageUtilTest, TheCacheSendsTheCookieOnlyToServiceHostsAndFetchesOnce) {
  setDesktopCookieText("sid=desk");
  auto& cache = vorna::ImageCache::instance();
  const auto first = run(
      cache.getSingleFile(address("/pic.png"),
                          vorna::DioService::getCloudDriveHeaders(cloud().baseUrl() + "/pic.png")));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->endsWith(".png"));
  // The foreign address is answered by the same fake service, so its list shows both requests in
  // order and can tell which one carried the cookie.
  const std::string foreign = app_test::CloudTestBase::foreignBase() + "/img";
  const auto second = run(cache.getSingleFile(QString::fromStdString(foreign),
                                              vorna::DioService::getCloudDriveHeaders(foreign)));
  ASSERT_TRUE(second);
  const auto requests = cloud().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].hadCookie);
  EXPECT_FALSE(requests[1].hadCookie);
  // This call passes no headers and still gets the first path without a new request, so the
  // address finds the file and not the headers.
  EXPECT_EQ(run(cache.getSingleFile(address("/pic.png"), {})), first);
  EXPECT_EQ(cloud().requestCount(), 2u);
}

TEST_F(ImageUtilTest, BeforeTheFoldersAreKnownTheCacheFetchesNothing) {
  vorna::appPath().cachePath.reset();
  EXPECT_EQ(run(vorna::ImageCache::instance().getSingleFile(address("/pic.png"), {})),
            std::nullopt);
  vorna::appPath().cachePath = "";
  EXPECT_EQ(run(vorna::ImageCache::instance().getSingleFile(address("/pic.png"), {})),
            std::nullopt);
  EXPECT_EQ(cloud().requestCount(), 0u);
  EXPECT_FALSE(QFile::exists("/images"));
}

TEST_F(ImageUtilTest, CopyPutsAPictureOfTheServiceOnTheClipboardThroughThePlugin) {
  // Declared first so that it is destroyed last: the binding and the registrar both refer to its
  // sides.
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  tulo::PluginRegistrar registrar(hub.nativeSide());
  engine_plugins::registerClipboardPlugin(registrar);
  // Takes away the fixture's fake, so the copy runs through the message hub to the plugin and ends
  // on the system clipboard, where the test reads it back.
  vorna::ImageClipboard::setInstance(nullptr);
  showToasts();
  QGuiApplication::clipboard()->clear();

  run(ImageUtil::copyImage(address("/pic.png")));
  QImage expected;
  ASSERT_TRUE(expected.loadFromData(pngBytes()));
  const QImage copied = QGuiApplication::clipboard()->image();
  // Equality of QImage also compares the pixel format, and the clipboard may hand back another
  // one, so both are brought to the same format first.
  EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32),
            expected.convertToFormat(QImage::Format_ARGB32));
  EXPECT_EQ(vorna::Toast::message(), "复制成功");
  EXPECT_TRUE(vorna::Toast::entry());
}

}  // namespace
