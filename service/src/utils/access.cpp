#include "utils/access.h"

namespace tessel_vuder::utils::access {

// Until the elevation checks are built, the process counts as neither elevated
// nor able to elevate.
bool check_elevation() {
  return false;
}
bool is_admin() {
  return false;
}
bool can_elevate(bool) {
  return false;
}

}  // namespace tessel_vuder::utils::access
