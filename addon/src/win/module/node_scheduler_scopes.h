#pragma once

// The Node-API side of the scheduler: the async context it runs its callbacks
// in and the handle and callback scopes around each batch. Script thread only.

#include <node_api.h>

#include "module/uv_scheduler.h"

namespace mardel {

class NodeSchedulerScopes final : public SchedulerScopes {
 public:
  // Creates the async context for `env`, replacing an earlier one; throws a
  // script Error when Node-API fails.
  void Init(napi_env env);

  void Open() override;
  void Close() override;
  void Shutdown() override;

 private:
  napi_env env_ = nullptr;
  napi_async_context context_ = nullptr;
  napi_handle_scope handleScope_ = nullptr;
  napi_callback_scope callbackScope_ = nullptr;
};

}  // namespace mardel
