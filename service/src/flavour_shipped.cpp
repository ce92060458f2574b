/*
 * Gives the shipped build empty hooks and no development run.
 */
#include "build_flavour.h"

namespace tessel_vuder::build_flavour {

void start() {}

void before_exit() {}

bool development_run() {
  return false;
}

}  // namespace tessel_vuder::build_flavour
