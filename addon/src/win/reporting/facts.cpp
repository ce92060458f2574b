/*
 * Carries groups of text fields from the posting thread to the script objects that registered for
 * them. PostFact appends to one shared queue and starts a DeliverFacts coroutine, which moves to
 * the script thread through the scheduler, empties the queue and calls the receivers with the lock
 * released. Receivers and queue live in one FactState under its mutex. RegisterFact adds a
 * receiver, and an environment cleanup hook drops them again.
 */
#include "reporting/facts.h"

#include <node_api.h>

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "constants.h"
#include "module/mardel_module.h"
#include "util/console.h"

namespace mardel {

namespace {

using ReceiverRef = std::unique_ptr<Napi::Reference<Napi::Value>>;

// Guarded by `mutex`. Never destroyed: workers may still post at exit.
struct FactState {
  std::mutex mutex;
  std::vector<ReceiverRef> receivers;
  std::deque<Fact> queue;
  bool cleanupInstalled = false;
};

FactState& State() {
  static auto* state = new FactState();
  return *state;
}

// Runs on a worker first; the queue is taken once on the script thread, so the
// facts posted before this delivery got there travel together, in order, to
// each receiver in turn.
kit::task<void> DeliverFacts() {
  FactState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.receivers.empty()) co_return;
  }
  // If the scheduler is stopped, the coroutine is destroyed at this await and its facts stay
  // queued for a later delivery.
  co_await Scheduler().schedule();
  std::vector<Fact> facts;
  std::vector<Napi::Value> receivers;
  {
    std::lock_guard lock(s.mutex);
    // Each post starts its own delivery, but the first to get here takes everything: with three
    // facts queued it takes 3 and the other two find none.
    facts.assign(std::make_move_iterator(s.queue.begin()), std::make_move_iterator(s.queue.end()));
    s.queue.clear();
    // These handles belong to the scope opened around the scheduler's batch, so no co_await may be
    // added between here and the last call.
    for (const auto& ref : s.receivers) receivers.push_back(ref->Value());
  }
  for (const Napi::Value& receiver : receivers) {
    for (const Fact& fact : facts) {
      try {
        Napi::Env env = receiver.Env();
        Napi::Object fields = FactFieldsToObject(env, fact.fields);
        Napi::String category = Napi::String::New(env, fact.category);
        Napi::Value caspen = receiver.As<Napi::Object>().Get(text::kFactMethod);
        caspen.As<Napi::Function>().Call(receiver, {category, fields});
      } catch (const Napi::Error& e) {
        WriteErr(std::string(text::kCallbackScriptError) + e.Message());
        Napi::Env env = e.Env();
        // A pending exception left in place would make the next Node-API calls fail.
        if (env.IsExceptionPending()) env.GetAndClearPendingException();
      }
    }
  }
}

// At environment teardown the references go; receivers hold no scheduler
// reference.
void CleanupReceivers(void*) {
  FactState& s = State();
  std::vector<ReceiverRef> taken;
  {
    std::lock_guard lock(s.mutex);
    // `taken` outlives the lock, so the references are deleted with the mutex released.
    taken.swap(s.receivers);
    s.cleanupInstalled = false;
  }
}

Napi::Value RegisterFact(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 1) throw Napi::TypeError::New(env, text::kWrongArgumentCount);
  FactState& s = State();
  bool installHook = false;
  {
    // A strong reference keeps the receiver alive until cleanup; registering the same object twice
    // gets it called twice.
    auto ref = std::make_unique<Napi::Reference<Napi::Value>>(Napi::Persistent(info[0]));
    std::lock_guard lock(s.mutex);
    s.receivers.push_back(std::move(ref));
    // True just for the first registration since start or cleanup, so the hook is added once per
    // cycle.
    installHook = !std::exchange(s.cleanupInstalled, true);
  }
  if (installHook) {
    NAPI_THROW_IF_FAILED(env, napi_add_env_cleanup_hook(env, &CleanupReceivers, nullptr),
                         Napi::Value());
  }
  SpawnDetached(DeliverFacts());
  return info[0];
}

}  // namespace

void PostFact(std::string category, std::map<std::string, std::string> fields) {
  FactState& s = State();
  {
    std::lock_guard lock(s.mutex);
    // Checked under the same lock as the push, so a fact is queued only while a receiver exists.
    if (s.receivers.empty()) return;
    s.queue.push_back(Fact{std::move(category), std::move(fields)});
  }
  SpawnDetached(DeliverFacts());
}

Napi::Object FactFieldsToObject(Napi::Env env, const std::map<std::string, std::string>& fields) {
  if (!Scheduler().IsMainThread()) throw std::runtime_error(text::kFactOffScriptThread);
  Napi::Object object = Napi::Object::New(env);
  for (const auto& [key, value] : fields) object.Set(key, Napi::String::New(env, value));
  return object;
}

void DefineRegisterFact(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, &RegisterFact));
}

}  // namespace mardel
