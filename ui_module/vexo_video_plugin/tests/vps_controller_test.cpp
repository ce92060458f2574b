/*
 * Checks the parse request and response messages and the HTTP exchange that VpsController makes
 * with them. The message tests compare encodings and fields without any network. The exchange
 * tests run a controller against an HTTP server inside the process: the server answers on its own
 * threads, while the controller works through the Qt event loop of the test thread. A test
 * therefore scripts the answer first, sends the request, and then pumps events until an action
 * records a result. Real time only limits those waits; the receive time-out runs on a manual clock
 * that stands still until a test advances it.
 */
#include "vexo_video_plugin/vps/vps_controller.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "tulo/clock.h"
#include "tulo/manual_clock.h"
#include "tulo/platform.h"
#include "vexo_video_plugin/api/debug_log.h"
#include "vexo_video_plugin/vps/vps_names.h"

namespace vexo {
namespace {

namespace pb = google::protobuf;
using namespace std::chrono_literals;

// Reads the first whitespace-delimited word of a test data file as hex digits, two to a byte:
// "0a1f" becomes the bytes 0x0A and 0x1F. A leftover odd digit is ignored, and a file that cannot
// be opened gives an empty string, which then fails the caller's comparison.
std::string readHex(const std::string& name) {
  std::ifstream in(std::string(VEXO_TESTDATA) + "/" + name);
  std::string hex;
  in >> hex;
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Sets every field of `message`, each sub-message in full and each repeated
// field twice, to values that differ from the defaults.
void fillEveryField(pb::Message& message, int depth = 0) {
  const pb::Descriptor* d = message.GetDescriptor();
  const pb::Reflection* r = message.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    const int n = f->is_repeated() ? 2 : 1;
    for (int k = 0; k < n; ++k) {
      const std::string text = f->name() + std::to_string(k);
      // Mixes the field number and the index so that values differ between fields and between
      // repeats: the second element of field 3 gets 32.
      const int number = f->number() * 10 + k + 1;
      switch (f->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_STRING:
          f->is_repeated() ? r->AddString(&message, f, text) : r->SetString(&message, f, text);
          break;
        case pb::FieldDescriptor::CPPTYPE_INT32:
          f->is_repeated() ? r->AddInt32(&message, f, -number) : r->SetInt32(&message, f, -number);
          break;
        case pb::FieldDescriptor::CPPTYPE_INT64:
          // An offset of 2^40 does not fit in 32 bits, so a 64-bit field cut short on the way
          // would show up in the comparison.
          f->is_repeated() ? r->AddInt64(&message, f, (1LL << 40) + number)
                           : r->SetInt64(&message, f, (1LL << 40) + number);
          break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
          r->SetBool(&message, f, true);
          break;
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
          // Recurses into the sub-message, which ends because these message types do not contain
          // themselves.
          fillEveryField(
              f->is_repeated() ? *r->AddMessage(&message, f) : *r->MutableMessage(&message, f),
              depth + 1);
          break;
        default:
          // A field of a type not handled above fails the test instead of silently staying unset.
          ADD_FAILURE() << "unexpected field type of " << f->full_name();
      }
    }
  }
}

TEST(VpsMessages, EveryFieldSurvivesARoundTrip) {
  vps::FLVRequestPb request;
  vps::FLVResponsePb response;
  for (pb::Message* message : std::initializer_list<pb::Message*>{&request, &response}) {
    SCOPED_TRACE(message->GetTypeName());
    fillEveryField(*message);
    ASSERT_TRUE(message->IsInitialized());
    const std::string bytes = message->SerializeAsString();
    std::unique_ptr<pb::Message> parsed(message->New());
    ASSERT_TRUE(parsed->ParseFromString(bytes));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*message, *parsed));
  }
  // Index 1 picks the second pageinfolist entry, but errogMsg inside it is a single field filled
  // at index 0, hence the suffix 0.
  EXPECT_EQ(request.pageinfolist(1).errogmsg(), "errogMsg0");
  EXPECT_TRUE(response.playctrlinfo().playbufferlimit().has_max());
}

TEST(VpsMessages, EncodingMatchesTheServiceFormat) {
  vps::FLVRequestPb request =
      VpsController::buildFlvRequest({false, "p_720"}, vps::names::kPlaceholderPageUrl);
  // preload is a required field, so it has to be set once preloadinfo exists; the check at the end
  // of this test shows that the message is incomplete without it.
  request.mutable_preloadinfo()->set_preload(true);
  EXPECT_EQ(request.SerializeAsString(), readHex("vps_request.hex"));

  vps::VideoPlayCtrlInfo ctrl;
  ctrl.set_pcdnenablemode(1);
  ctrl.set_pcdndsl(1LL << 40);
  ctrl.set_pcdnrank(3);
  ctrl.mutable_playbufferlimit()->set_enablemode(1);
  ctrl.mutable_playbufferlimit()->set_min(-5);
  ctrl.mutable_playbufferlimit()->set_max(9);
  ctrl.set_preloadmethod("range");
  // A field set to zero explicitly is still present and is written out, so this line adds to the
  // expected bytes.
  ctrl.set_preloadsize(0);
  ctrl.set_firstloadmethod("head");
  ctrl.set_playfirstloadsize(2048);
  ctrl.set_preloadfirstloadsize(4096);
  ctrl.set_preloadpcdnrank(7);
  EXPECT_EQ(ctrl.SerializeAsString(), readHex("vps_play_ctrl.hex"));
  // Numbers 8 and 9 are gaps in the message; a field added under either would fail here.
  EXPECT_EQ(vps::VideoPlayCtrlInfo::descriptor()->FindFieldByNumber(8), nullptr);
  EXPECT_EQ(vps::VideoPlayCtrlInfo::descriptor()->FindFieldByNumber(9), nullptr);

  vps::PreloadInfo preload;
  EXPECT_FALSE(preload.IsInitialized()) << "preload is required";
  vps::FLVResponsePb noCode;
  noCode.set_source("x");
  EXPECT_FALSE(noCode.IsInitialized()) << "code is required";
}

TEST(VpsMessages, TheRequestCarriesTheFixedFields) {
  for (auto [platform, fr] :
       {std::pair{tulo::Platform::Android, "android"}, std::pair{tulo::Platform::Linux, "ios"},
        std::pair{tulo::Platform::Windows, "ios"}}) {
    tulo::ScopedPlatformOverride scoped(platform);
    const vps::FLVRequestPb r = VpsController::buildFlvRequest({true, "p_480"}, "page");
    EXPECT_TRUE(r.IsInitialized());
    EXPECT_EQ(r.packinfo().fr(), fr);
    // The field must be present although it is empty, because presence is part of the encoded
    // request. The check on noauditcheck below does the same for a zero.
    EXPECT_TRUE(r.has_tavoid());
    EXPECT_EQ(r.tavoid(), "");
    EXPECT_EQ(r.pageurl(), "page");
    EXPECT_EQ(r.resolution(), "p_480");
    EXPECT_EQ(r.maxresolution(), "p_1080");
    EXPECT_TRUE(r.authinfo().has_noauditcheck());
    EXPECT_EQ(r.authinfo().noauditcheck(), 0);
    EXPECT_EQ(r.authinfo().appid(), "");
    EXPECT_EQ(r.mobileinfo().width(), 0);
    EXPECT_EQ(r.mobileinfo().height(), 0);
    EXPECT_EQ(r.mobileinfo().imei(), "");
    EXPECT_FALSE(r.has_preloadinfo());
  }
  EXPECT_EQ(VpsEndpoints::defaults().pageUrl, "https://page.invalid/video/v_.html");
  EXPECT_EQ(VpsEndpoints::defaults().production.host().toStdString(), "vps.invalid");
}

// XOR with one byte; refuses to decipher when told to.
class XorCipher : public VpsCipher {
 public:
  std::optional<std::string> encipher(std::string_view plain) override { return apply(plain); }
  std::optional<std::string> decipher(std::string_view data) override {
    if (refuse) return std::nullopt;
    return apply(data);
  }
  // XOR with the same byte undoes itself, so one function serves both directions: 0x00 becomes
  // 0x5A and then 0x00 again. Being static, it also lets the fake service encipher and the tests
  // decipher without a cipher object.
  static std::string apply(std::string_view data) {
    std::string out(data);
    for (char& c : out) c = static_cast<char>(c ^ 0x5A);
    return out;
  }
  // Affects decipher() only, so a request still goes out and the failure comes up when the answer
  // is read.
  bool refuse = false;
};

// The parse service on 127.0.0.1: records each request and answers with the
// scripted status and body, or holds the request until it stops.
class FakeParseService {
 public:
  struct Request {
    std::string path;
    httplib::Headers headers;
    std::string body;
  };

  FakeParseService() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m_mutex);
      m_requests.push_back({req.path, req.headers, req.body});
      // Waiting releases the mutex, so requests() can still be called while a request is held. The
      // wait ends only when the destructor sets m_stopping.
      if (m_hold) m_released.wait(lock, [this] { return m_stopping; });
      res.status = m_status;
      res.set_content(m_body, "application/octet-stream");
    };
    m_server.Post("/", handler);
    m_server.Post(vps::names::kTestPath, handler);
    // The system picks a free port, so runs in parallel do not collide.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join would wait forever.
    while (!m_server.is_running()) std::this_thread::yield();
  }
  // Held handlers are released before the server stops. Otherwise a handler still waiting would
  // keep the server thread from ending and the join would hang.
  ~FakeParseService() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_released.notify_all();
    m_server.stop();
    m_thread.join();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
  }
  // Answers 200 with the response behind the header, enciphered.
  void answer(const vps::FLVResponsePb& response) {
    // The 16 header bytes stay in the clear and only the message is enciphered. Partial
    // serialization lets a response without its required code go out, which the "no code" case
    // relies on.
    answer(200, std::string(16, '\x7f') + XorCipher::apply(response.SerializePartialAsString()));
  }
  void hold() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
  }
  // Returns a copy made under the lock, so callers can look at it while the server thread adds
  // more.
  std::vector<Request> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  QUrl base() const { return QUrl(QString("http://127.0.0.1:%1").arg(m_port)); }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_hold = false;
  bool m_stopping = false;
  int m_status = 200;
  std::string m_body;
  std::vector<Request> m_requests;
};

// `url` is filled on success, `code` and `message` on failure; the others keep their defaults.
struct Result {
  std::string kind;  // "success" or "failure"
  std::int64_t code = 0;
  std::string message;
  std::string url;
};

class VpsControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<VpsController> makeController(VpsRequestInfo info = {false, "p_720"},
                                                bool withCipher = true) {
    // Both addresses point to the same fake service, so a test tells production from test requests
    // by the path alone.
    VpsEndpoints endpoints{m_service.base(), m_service.base(), "page"};
    return std::make_shared<VpsController>(
        std::move(info),
        [this](const VpsRequestInfo& i, const VideoInfo& video) {
          m_results.push_back({"success", 0, "", video.url});
          EXPECT_EQ(i.resolution, "p_720");
        },
        [this](std::int64_t code, const std::string& message, const VpsRequestInfo&) {
          m_results.push_back({"failure", code, message, ""});
        },
        endpoints, withCipher ? m_cipher : nullptr);
  }
  // Runs the Qt event loop, which the controller needs to make progress, until the condition
  // holds. The 10 s limit is measured in real time, so a stuck test ends even though the manual
  // clock stands still.
  bool pumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > 10000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  // Sends one request and waits for its action.
  Result parse(const std::shared_ptr<VpsController>& controller) {
    // The results grow over a test, so the wait compares with the count before sending. One
    // request must lead to exactly one action, and the controller must be idle after it.
    const std::size_t before = m_results.size();
    controller->sendFlvRequest();
    EXPECT_TRUE(pumpUntil([&] { return m_results.size() > before; })) << "no action";
    EXPECT_EQ(m_results.size(), before + 1);
    EXPECT_FALSE(controller->isBusy());
    // If the wait failed and nothing was ever recorded, back() would be invalid, so an empty
    // result is returned.
    return m_results.empty() ? Result{} : m_results.back();
  }

  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope{m_clock};
  ScopedDebugCapture m_log;
  std::shared_ptr<XorCipher> m_cipher = std::make_shared<XorCipher>();
  FakeParseService m_service;
  std::vector<Result> m_results;
};

// The outer list holds videos and the inner lists their fragment addresses: {{"a", "b"}, {"c"}} is
// two videos, the first in two fragments. {{}, {}} gives two videos without any.
vps::FLVResponsePb answerWith(int code, std::vector<std::vector<std::string>> videos) {
  vps::FLVResponsePb response;
  response.set_code(code);
  for (const auto& fragments : videos) {
    vps::FLVInfo* video = response.add_videolist();
    for (const auto& url : fragments) video->add_fragment()->set_url(url);
  }
  return response;
}

TEST_F(VpsControllerTest, TheFramedRequestReachesTheServiceWithItsHeaders) {
  m_service.answer(answerWith(0, {{"https://cdn/a1", "https://cdn/a2"}, {"https://cdn/b1"}}));
  const Result result = parse(makeController());
  EXPECT_EQ(result.kind, "success");
  // Of the three addresses offered, the action receives the first fragment of the first video.
  EXPECT_EQ(result.url, "https://cdn/a1");

  const auto requests = m_service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.path, "/");
  ASSERT_GE(r.body.size(), 16u);
  // The length of 4 is given explicitly because the literal starts with NUL bytes and would
  // otherwise end up empty.
  EXPECT_EQ(r.body.substr(0, 16), std::string("\x00\x00\x1F\x02", 4) + std::string(12, '\0'));
  EXPECT_EQ(r.headers.find("X-Version")->second, "2.0");
  EXPECT_EQ(r.headers.find("Accept-Encoding")->second, "gzip");
  EXPECT_EQ(r.headers.find("Content-Length")->second, std::to_string(r.body.size()));
  vps::FLVRequestPb sent;
  // The enciphered message starts right behind the 16 header bytes; the header itself is not
  // enciphered.
  ASSERT_TRUE(sent.ParseFromString(XorCipher::apply(r.body.substr(16))));
  EXPECT_EQ(sent.resolution(), "p_720");
  EXPECT_EQ(sent.pageurl(), "page");
}

TEST_F(VpsControllerTest, TheTestFlagPostsToTheTestPath) {
  m_service.answer(answerWith(0, {{"u"}}));
  auto controller = makeController({true, "p_720"});
  parse(controller);
  ASSERT_EQ(m_service.requests().size(), 1u);
  EXPECT_EQ(m_service.requests()[0].path, "/1/api/video/parse/apps/test");
  EXPECT_EQ(VpsEndpoints::defaults().endpointFor({true, ""}).toString().toStdString(),
            "https://vps-test.invalid/1/api/video/parse/apps/test");
  EXPECT_EQ(VpsEndpoints::defaults().endpointFor({false, ""}).toString().toStdString(),
            "https://vps.invalid/");
}

TEST_F(VpsControllerTest, OutcomesOfTheExchange) {
  vps::FLVResponsePb noCode;
  noCode.set_source("s");
  // The reported code depends on how far the exchange gets. A status other than 200 is passed on,
  // as is a 200 with an empty body; a non-zero code in the message is passed on too. An answer
  // that cannot be read, or that has code 0 but no fragment, gives -1. In "not a message", each
  // 0xFF deciphers to 0xA5, whose set top bit makes the first number run past the end of the data.
  const struct {
    const char* name;
    std::function<void(FakeParseService&, XorCipher&)> script;
    std::int64_t code;
  } cases[] = {
      {"503", [](auto& s, auto&) { s.answer(503, "busy"); }, 503},
      {"200 without data", [](auto& s, auto&) { s.answer(200, ""); }, 200},
      {"code 7", [](auto& s, auto&) { s.answer(answerWith(7, {{"u"}})); }, 7},
      {"code 0, no videos", [](auto& s, auto&) { s.answer(answerWith(0, {})); }, -1},
      {"code 0, videos without fragments",
       [](auto& s, auto&) {
         s.answer(answerWith(0, {{}, {}}));
       },
       -1},
      {"not a message",
       [](auto& s, auto&) { s.answer(200, std::string(16, 'h') + "\xff\xff\xff"); }, -1},
      {"no code", [&](auto& s, auto&) { s.answer(noCode); }, -1},
      {"does not decipher",
       [](auto& s, auto& c) {
         s.answer(answerWith(0, {{"u"}}));
         c.refuse = true;
       },
       -1},
      {"shorter than the header", [](auto& s, auto&) { s.answer(200, "short"); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cipher is shared by all cases, so a refusal set by an earlier one is undone first.
    m_cipher->refuse = false;
    c.script(m_service, *m_cipher);
    const Result result = parse(makeController());
    EXPECT_EQ(result.kind, "failure");
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, "");
  }
}

TEST_F(VpsControllerTest, WithoutACipherNothingIsSent) {
  auto controller = makeController({false, "p_720"}, false);
  controller->sendFlvRequest();
  // The result is there without pumping events, so this failure is reported from inside
  // sendFlvRequest().
  ASSERT_EQ(m_results.size(), 1u);
  EXPECT_EQ(m_results[0].code, -1);
  EXPECT_EQ(m_results[0].message, "need encrypt method");
  EXPECT_FALSE(controller->isBusy());
  // Gives a request that was queued after all the chance to go out before the service is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(VpsControllerTest, NoAnswerWithinTenSecondsFails) {
  m_service.hold();
  auto controller = makeController();
  controller->sendFlvRequest();
  // The service must have the request before time moves, so that the time-out strikes while
  // waiting for the answer.
  ASSERT_TRUE(pumpUntil([&] { return m_service.requests().size() == 1; }));
  // Let the client see its request sent, then run out the receive time-out.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  m_clock.advance(9999ms);
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_results.empty());
  EXPECT_TRUE(controller->isBusy());

  controller->sendFlvRequest();  // busy: nothing happens
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_results.empty());

  // 9999 ms have passed without a failure, and this millisecond completes the 10 s. The failure
  // may need the event loop to be delivered, so the test pumps for it.
  m_clock.advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return !m_results.empty(); }));
  ASSERT_EQ(m_results.size(), 1u);
  EXPECT_EQ(m_results[0].code, -1);
  EXPECT_FALSE(controller->isBusy());
  // Still a single request: the call made while busy was dropped, not queued for later.
  EXPECT_EQ(m_service.requests().size(), 1u);
}

TEST_F(VpsControllerTest, TheLogHoldsNoHeaderOrBody) {
  m_service.answer(answerWith(0, {{"https://cdn/secret-address"}}));
  parse(makeController());
  m_service.answer(503, "body text");
  parse(makeController());
  // With an empty log the search below would pass without having checked anything.
  ASSERT_FALSE(m_log.lines().empty());
  for (const std::string& line : m_log.lines()) {
    // Covers the address in the answer, the text of the error body, a header's name, two header
    // values and the page sent in the request. The status code may appear, and the last check
    // expects it.
    for (const char* secret : {"secret-address", "body text", "X-Version", "gzip", "2.0", "page"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(m_log.contains("503"));
}

}  // namespace
}  // namespace vexo
