#include "utils/process_biz.h"

namespace tessel_vuder::utils::process_biz {

// Until process enumeration is built, no process is found.
std::vector<std::uint32_t> get_process_ids_by_name(std::string_view) {
  return {};
}

}  // namespace tessel_vuder::utils::process_biz
