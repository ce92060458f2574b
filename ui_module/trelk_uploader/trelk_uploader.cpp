#include "trelk_uploader/trelk_uploader.h"

namespace trelk_uploader {
namespace {

struct State {
  TrelkUploader::Factory factory;
  std::shared_ptr<TrelkUploader> current;
  std::shared_ptr<TrelkNavigatorObserver> observer;
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

TrelkUploader& TrelkUploader::create(const TrelkUploaderArgs& args) {
  State& s = state();
  auto made = s.factory ? s.factory(args) : nullptr;
  s.current = made ? std::move(made) : std::make_shared<TrelkUploader>();
  return *s.current;
}

TrelkUploader* TrelkUploader::current() {
  return state().current.get();
}

void TrelkUploader::setFactory(Factory factory) {
  state().factory = std::move(factory);
  state().current = nullptr;
}

TrelkNavigatorObserver& TrelkNavigatorObserver::singleInstance() {
  auto& observer = state().observer;
  if (!observer) observer = std::make_shared<TrelkNavigatorObserver>();
  return *observer;
}

void TrelkNavigatorObserver::setSingleInstance(std::shared_ptr<TrelkNavigatorObserver> observer) {
  state().observer = std::move(observer);
}

}  // namespace trelk_uploader
