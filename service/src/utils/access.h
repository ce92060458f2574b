#pragma once

// Elevation checks of the running process and user. Any thread.
namespace tessel_vuder::utils::access {

// The process token is elevated.
bool check_elevation();
// The user belongs to the Administrators group.
bool is_admin();
// The system leaves this user a way to elevate.
bool can_elevate(bool is_admin);

}  // namespace tessel_vuder::utils::access
