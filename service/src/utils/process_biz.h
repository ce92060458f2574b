#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Processes of the machine. Any thread.
namespace tessel_vuder::utils::process_biz {

inline constexpr std::string_view kClientImageName = "PexaCloudDrive.exe";

// Ids of the processes whose image name is exactly `name`.
std::vector<std::uint32_t> get_process_ids_by_name(std::string_view name);

}  // namespace tessel_vuder::utils::process_biz
