#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installed.h"
#include "journal.h"
#include "trelk_uploader/trelk_uploader.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/window_service.h"

// Recording fakes of the services the module's start-up calls. Each records
// its calls in its own fields and, when given one, in a shared Journal.
namespace app_test {

// The video manager of the start-up tests is the kit's (VideoManagerScope,
// startupVideoManager in video_manager_faces.h).

// initialize() records its start, waits `wait` on the engine clock when set,
// then records its end.
class RecordingWindowService final : public vorna::WindowService {
 public:
  explicit RecordingWindowService(Journal* journal = nullptr) : m_journal(journal) {}

  QCoro::Task<> initialize() override;

  std::optional<std::chrono::milliseconds> wait;
  // Called when initialize() starts (may throw).
  std::function<void()> onStart;
  int started = 0;
  int finished = 0;

 private:
  Journal* m_journal;
};
using WindowServiceScope = Installed<RecordingWindowService, &vorna::WindowService::setInstance>;

class RecordingSornReport final : public vorna::SornReport {
 public:
  explicit RecordingSornReport(Journal* journal = nullptr) : m_journal(journal) {}
  void winExhibitReport() override;
  void dataInitReport() override { actions.emplace_back("data_init"); }
  void apiInitReport() override { actions.emplace_back("api_init"); }
  void closeWinReport() override { actions.emplace_back("close_window"); }
  void initialization() override { actions.emplace_back("initialization"); }
  void setInitTime(double t0) override { initTimes.push_back(t0); }
  std::vector<std::string> actions;
  std::vector<double> initTimes;

 private:
  Journal* m_journal;
};
using SornReportScope = Installed<RecordingSornReport, &vorna::SornReport::setInstance>;

// Records which screen was made; `failure`, when set, is called instead of
// making the screen (a throwing screen build).
class RecordingScreenFactory final : public vorna::ScreenFactory {
 public:
  explicit RecordingScreenFactory(Journal* journal = nullptr) : m_journal(journal) {}
  std::unique_ptr<QWidget> createVideo() override;
  std::unique_ptr<QWidget> createAudioPlayer() override;

  std::vector<std::string> built;
  std::function<void()> failure;

 private:
  std::unique_ptr<QWidget> make(const char* name);
  Journal* m_journal;
};
using ScreenFactoryScope = Installed<RecordingScreenFactory, &vorna::ScreenFactory::setInstance>;

// Makes root views that record "root view shown" when they are built.
class RecordingRootViewFactory final : public vorna::RootViewFactory {
 public:
  explicit RecordingRootViewFactory(Journal* journal = nullptr) : m_journal(journal) {}
  std::unique_ptr<vorna::RootView> create(vorna::Store& store) override;

  std::vector<vorna::Store*> stores;
  int builds = 0;

 private:
  Journal* m_journal;
};
using RootViewFactoryScope =
    Installed<RecordingRootViewFactory, &vorna::RootViewFactory::setInstance>;

// A store that records every action and thunk (the thunks also as
// "thunk <name>" in `journal`, when given one). It keeps its state in
// `appState`, which the actions leave alone unless `appliesActions` puts each
// through the app's reducer; with `realState` the store's own container holds
// the state instead, as the real store's does (its reducer, and its listeners
// hear of every change). Every thunk runs on this store, unless `passed` names
// the ones to run: those go through the store's own dispatch, the others only
// are recorded; `running` counts the thunks under way.
class RecordingStore final : public vorna::Store {
 public:
  explicit RecordingStore(Journal* journal = nullptr) : m_journal(journal) {}
  const vorna::AppState& state() const override {
    return realState ? Store::state() : appState;
  }
  QCoro::Task<> dispatch(vorna::Thunk thunk) override;
  void dispatchAction(std::shared_ptr<const vorna::Action> action) override;
  using vorna::Store::dispatch;

  // How many thunks named `name` were dispatched.
  long count(const std::string& name) const;

  // The recorded actions of type A, in order.
  template <class A>
  std::vector<A> actionsOf() const {
    std::vector<A> found;
    for (const auto& action : actions) {
      if (auto* wanted = dynamic_cast<const A*>(action.get())) found.push_back(*wanted);
    }
    return found;
  }

  vorna::AppState appState;
  std::vector<std::shared_ptr<const vorna::Action>> actions;
  std::vector<std::string> thunks;
  bool appliesActions = false;
  bool realState = false;
  std::optional<std::set<std::string>> passed;
  int running = 0;

 private:
  Journal* m_journal;
};

// Makes the store a RecordingStore created on first use, recording "store
// created"; restores the built-in store afterwards.
class StoreScope {
 public:
  explicit StoreScope(Journal* journal = nullptr);
  ~StoreScope();
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

  // The store made so far, or nullptr.
  RecordingStore* store() const { return m_store.get(); }

 private:
  std::shared_ptr<RecordingStore> m_store;
};

// Records every report uploader created; restores the built-in factory
// afterwards.
class TrelkUploaderScope {
 public:
  explicit TrelkUploaderScope(Journal* journal = nullptr);
  ~TrelkUploaderScope();
  TrelkUploaderScope(const TrelkUploaderScope&) = delete;
  TrelkUploaderScope& operator=(const TrelkUploaderScope&) = delete;

  std::vector<trelk_uploader::TrelkUploaderArgs> created;
};

}  // namespace app_test
