#pragma once

#include <memory>
#include <string_view>

namespace tessel_vuder::app {
struct App;
}

// The hand-off server through which later processes pass their command line.
namespace tessel_vuder::ipc2 {

inline constexpr std::string_view kServiceAddress = "ipc:///tessel/vuder_service";

// Starts serving `address` for `app`; false when it could not listen.
bool create_ipc_server(std::string_view address, std::shared_ptr<app::App> app);

}  // namespace tessel_vuder::ipc2
