#include "utils/trelk/core.h"

namespace tessel_vuder::utils::trelk {

// Until the reporting binding is built, it holds no library and does nothing.
std::shared_ptr<TrelkCore> TrelkCore::create() {
  return std::make_shared<TrelkCore>();
}
bool TrelkCore::init() {
  return false;
}
void TrelkCore::release() {}

}  // namespace tessel_vuder::utils::trelk
