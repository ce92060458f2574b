#pragma once

#include <expected>
#include <filesystem>
#include <string>

// The way to a folder, walked from the root one name at a time with no link
// followed by the kernel, so that what was checked is what is used.
// Synchronous, stateless, any thread.
namespace tessel_vuder::utils::path_biz {

// A name on the way that refuses it, and why.
struct Refusal {
  std::filesystem::path folder;
  std::string reason;
};

// The most links a walk of the way follows, as many as the kernel follows
// for one path.
inline constexpr int kMaxLinksOnTheWay = 40;

// `written` with every link on the way resolved. Each name on the way is
// taken by the rule for what it is (kWayRules in the source):
// - missing: made 0700 and then taken as what it is then;
// - a folder: entered when owned by root or the running account and, unless
//   sticky, not writable by group or others;
// - a link: followed when owned by root or the running account (the folder
//   that holds it has passed), at most kMaxLinksOnTheWay on the way;
// - anything else: when owned by root or the running account the rest is kept
//   as written (every use of it fails as it would for `written`).
// Any other case refuses the way. A refused way leaves none of the folders the
// walk made (those another process has put something in since stay theirs).
// Every later path is made from the answer, so that no link on the way is
// followed again.
std::expected<std::filesystem::path, Refusal> resolve_the_way(const std::filesystem::path& written);

}  // namespace tessel_vuder::utils::path_biz
