#include "utils/sorn.h"

namespace tessel_vuder::utils::sorn {

// Until the tracking collector is built, tracking does nothing.
void init_globals(bool) {}
void extend_globals(const EventParams&) {}
void event(std::string_view, const EventParams&) {}

}  // namespace tessel_vuder::utils::sorn
