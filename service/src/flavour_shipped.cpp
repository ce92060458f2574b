#include "build_flavour.h"

namespace tessel_vuder::build_flavour {

void start() {}

bool development_run() {
  return false;
}

}  // namespace tessel_vuder::build_flavour
