/*
 * Gives the scheduler a Node-API context to run its callbacks in. Init makes the async context,
 * Open enters a handle scope and then a callback scope, and Close leaves them in reverse order.
 * One member holds each scope, so Open and Close must alternate.
 */
#include "module/node_scheduler_scopes.h"

#include <napi.h>

#include "constants.h"

namespace mardel {

void NodeSchedulerScopes::Init(napi_env env) {
  napi_value resource = nullptr;
  napi_value name = nullptr;
  napi_async_context context = nullptr;
  NAPI_THROW_IF_FAILED_VOID(env, napi_create_object(env, &resource));
  NAPI_THROW_IF_FAILED_VOID(
      env, napi_create_string_utf8(env, text::kScheduledCallbacks, NAPI_AUTO_LENGTH, &name));
  NAPI_THROW_IF_FAILED_VOID(env, napi_async_init(env, resource, name, &context));
  // The old context goes only after the new one exists, so a failed Init leaves the earlier state
  // usable.
  if (context_ != nullptr) napi_async_destroy(env_, context_);
  env_ = env;
  context_ = context;
}

void NodeSchedulerScopes::Open() {
  if (env_ == nullptr) throw std::runtime_error("no script environment");
  NAPI_THROW_IF_FAILED_VOID(env_, napi_open_handle_scope(env_, &handleScope_));
  napi_value resource = nullptr;
  napi_status status = napi_create_object(env_, &resource);
  if (status == napi_ok) status = napi_open_callback_scope(env_, resource, context_, &callbackScope_);
  if (status != napi_ok) {
    // A failed Open leaves no scope behind, so it must not be matched by Close.
    napi_close_handle_scope(env_, handleScope_);
    NAPI_THROW_IF_FAILED_VOID(env_, status);
  }
}

void NodeSchedulerScopes::Close() {
  if (napi_close_callback_scope(env_, callbackScope_) != napi_ok) {
    napi_fatal_error("mardel", NAPI_AUTO_LENGTH, "napi_close_callback_scope", NAPI_AUTO_LENGTH);
  }
  if (napi_close_handle_scope(env_, handleScope_) != napi_ok) {
    napi_fatal_error("mardel", NAPI_AUTO_LENGTH, "napi_close_handle_scope", NAPI_AUTO_LENGTH);
  }
}

// Clearing both fields makes a second Shutdown do nothing and a later Open throw until Init runs
// again.
void NodeSchedulerScopes::Shutdown() {
  if (context_ != nullptr) napi_async_destroy(env_, context_);
  context_ = nullptr;
  env_ = nullptr;
}

}  // namespace mardel
