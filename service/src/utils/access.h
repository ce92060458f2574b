#pragma once

#include <optional>

#include "pexa/win/token.h"

// Elevation checks of the running process and user. Each asks the system
// again and answers false after one message on any failure. Any thread.
namespace tessel_vuder::utils::access {

// The process token is elevated.
bool check_elevation();
// The token (none: the calling thread's effective token) holds Administrators
// as an enabled group.
bool is_in_admin_group(const std::optional<pexa::win::Token>& token);
// The user belongs to the Administrators group, directly or through the
// linked full token of a filtered one.
bool is_admin();
// The user can come to run elevated: always for an administrator, otherwise as
// the UAC policy allows.
bool can_elevate(bool is_admin);

}  // namespace tessel_vuder::utils::access
