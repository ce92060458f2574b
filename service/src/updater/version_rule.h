#pragma once

#include <string_view>

// Whether the release on offer is newer than the installed client. Pure, any
// thread.
namespace tessel_vuder::updater {

// True only when both texts are strict semantic versions (MAJOR.MINOR.PATCH
// without leading zeros, optional "-pre-release" and "+build") and `candidate`
// is the greater: numbers, then pre-release precedence, then the build parts
// identifier by identifier as the last tie-break. Any other text answers false.
bool is_newer_version(std::string_view candidate, std::string_view installed);

}  // namespace tessel_vuder::updater
