#include "vorna_video_paly/utils/request.h"

#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {

const std::string& DioService::BASE_URL() {
  static const std::string baseUrl = Config::apiHost();
  return baseUrl;
}

DioService& DioService::instance() {
  return internal::InstanceSlot<DioService, DioService>::get();
}
void DioService::setInstance(std::shared_ptr<DioService> service) {
  internal::InstanceSlot<DioService, DioService>::set(std::move(service));
}

}  // namespace vorna
