/*
 * Fakes for the start-up sequence that write each step into their own fields and, through note(),
 * into a journal they can share, which gives one order across services. A step is written down
 * before its hook, wait or thunk runs, so one that throws still leaves its entry. The two scopes
 * at the end plug into factories instead of installing an instance, so their objects appear only
 * when the program asks for them.
 */
#include "recording_startup.h"

#include <algorithm>

#include "tulo/clock.h"

namespace app_test {

QCoro::Task<> RecordingWindowService::initialize() {
  ++started;
  note(m_journal, "WindowService.initialize started");
  // A throw here skips the rest, leaving finished behind started.
  if (onStart) onStart();
  if (wait) co_await tulo::delay(*wait);
  ++finished;
  note(m_journal, "WindowService.initialize resumed");
}

void RecordingSornReport::winExhibitReport() {
  actions.emplace_back(kWindowExhibit);
  note(m_journal, std::string(kWindowExhibit));
}

std::unique_ptr<QWidget> RecordingScreenFactory::make(const char* name) {
  built.emplace_back(name);
  note(m_journal, std::string("screen ") + name);
  if (failure) failure();
  auto screen = std::make_unique<QWidget>();
  screen->setObjectName(name);
  return screen;
}

std::unique_ptr<QWidget> RecordingScreenFactory::createVideo() {
  return make("Video");
}
std::unique_ptr<QWidget> RecordingScreenFactory::createAudioPlayer() {
  return make("AudioPlayer");
}

namespace {

class RecordingRootView final : public vorna::RootView {
 public:
  RecordingRootView(Journal* journal, int* builds) : m_journal(journal), m_builds(builds) {}
  void build() override {
    ++*m_builds;
    note(m_journal, "root view shown");
  }

 private:
  Journal* m_journal;
  // Points at the factory's own counter, so the factory must outlive its views.
  int* m_builds;
};

}  // namespace

std::unique_ptr<vorna::RootView> RecordingRootViewFactory::create(vorna::Store& store) {
  stores.push_back(&store);
  note(m_journal, "root view created");
  return std::make_unique<RecordingRootView>(m_journal, &builds);
}

QCoro::Task<> RecordingStore::dispatch(vorna::Thunk thunk) {
  thunks.push_back(thunk.name);
  note(m_journal, "thunk " + thunk.name);
  // An unset passed runs every thunk, an empty set runs none; a skipped thunk never touches
  // running.
  if (passed && !passed->count(thunk.name)) co_return;
  // Counts down in the destructor, so running also drops when a thunk throws.
  struct Count {
    explicit Count(int& counter) : counter(counter) { ++counter; }
    ~Count() { --counter; }
    int& counter;
  } counted(running);
  if (passed) {
    // The qualified call reaches the base dispatch; an unqualified one would come back to this
    // override.
    QCoro::Task<> task = Store::dispatch(std::move(thunk));
    co_await std::move(task);
  } else if (thunk.run) {
    co_await thunk.run(*this);
  }
}

void RecordingStore::dispatchAction(std::shared_ptr<const vorna::Action> action) {
  actions.push_back(action);
  // realState wins when both flags are set, and appState then stays untouched.
  if (realState) {
    Store::dispatchAction(std::move(action));
  } else if (appliesActions) {
    appState = vorna::_reducer(appState, *action);
  }
}

long RecordingStore::count(const std::string& name) const {
  return std::count(thunks.begin(), thunks.end(), name);
}

StoreScope::StoreScope(Journal* journal) {
  // The callback captures this, so the destructor has to unset it before the scope is gone.
  vorna::Store::setFactory([this, journal] {
    note(journal, "store created");
    m_store = std::make_shared<RecordingStore>();
    return m_store;
  });
}

StoreScope::~StoreScope() {
  vorna::Store::setFactory(nullptr);
}

TrelkUploaderScope::TrelkUploaderScope(Journal* journal) {
  trelk_uploader::TrelkUploader::setFactory(
      [this, journal](const trelk_uploader::TrelkUploaderArgs& args) {
        created.push_back(args);
        note(journal, "TrelkUploader(" + args.tuloVersion + ", " + args.engineTuloVersion + ", " +
                          args.appVersion + ", " + args.uid.value_or("none") + ")");
        return std::make_shared<trelk_uploader::TrelkUploader>();
      });
}

TrelkUploaderScope::~TrelkUploaderScope() {
  trelk_uploader::TrelkUploader::setFactory(nullptr);
}

}  // namespace app_test
