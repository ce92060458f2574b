#pragma once

#include <expected>
#include <string>

#include "app/cmd_args.h"

namespace tessel_vuder::app {

// What `request_singleton` found.
enum class Instance {
  First,       // the first process for its action: it runs it
  HandedOver,  // another one holds the action; this one handed its command line to it
  // Another live process holds the action, but the process on the hand-off
  // address serves another action and refused the hand-off: this one ends
  // without running beside the one that holds it.
  HeldElsewhere,
  // A process of another account holds the action, and this one could not
  // reach it (its hand-off socket is that account's): nothing went out, and
  // this one ends without running beside it.
  HeldByAnotherAccount,
};

// Takes the instance mutex "Global\tessel_vuder-" + action, held until the
// process ends, and hands the command line over when another process holds
// it. The error when nothing went out (no server to dial, the command line
// not written, the send failed), or when nothing answered it and a live
// process still holds the instance.
std::expected<Instance, std::string> request_singleton(const CmdArgs& args);

}  // namespace tessel_vuder::app
