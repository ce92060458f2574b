#pragma once

#include <filesystem>
#include <functional>
#include <string>

// A chain of `count` links that ends at `target`: link i (1 to count) is
// folder_of(i) / ("l" + i) and leads to link i + 1, the last one to `target`.
// Gives the path of the first link. Test thread only.
namespace tessel_vuder::testing {

inline std::filesystem::path link_chain(
    int count, const std::filesystem::path& target,
    const std::function<std::filesystem::path(int)>& folder_of) {
  const auto link = [&folder_of](int i) { return folder_of(i) / ("l" + std::to_string(i)); };
  std::filesystem::path next = target;
  for (int i = count; i >= 1; --i) {
    std::filesystem::create_symlink(next, link(i));
    next = link(i);
  }
  return next;
}

}  // namespace tessel_vuder::testing
