/*
 * Maps each record kind to its name and category number through one constant table. Both lookups
 * use the enum value as the row index, so the table must follow the order of the enum, which is
 * checked at compile time.
 */
#include "vorna_video_paly/trelk/trelk_code.h"

#include <array>
#include <string_view>

namespace vorna {
namespace {

// The code is stored only so that the order check can compare it with the row's position; the
// lookups read just name and category.
struct CodeRow {
  TrelkCode code;
  std::string_view name;
  std::int64_t category;
};

// One row per member, in member order.
constexpr std::array<CodeRow, 19> kCodes = {{
    {TrelkCode::videoInfo, "videoInfo", 100},
    {TrelkCode::fileInfo, "fileInfo", 101},
    {TrelkCode::videoPlay, "videoPlay", 102},
    {TrelkCode::videoClose, "videoClose", 103},
    {TrelkCode::unused104, "unused104", 104},
    {TrelkCode::unused105, "unused105", 105},
    {TrelkCode::unused106, "unused106", 106},
    {TrelkCode::memory, "memory", 109},
    {TrelkCode::apiRequest, "apiRequest", 110},
    {TrelkCode::launch, "launch", 111},
    {TrelkCode::videoPolling, "videoPolling", 112},
    {TrelkCode::aiDoc, "aiDoc", 113},
    {TrelkCode::noteCreate, "noteCreate", 114},
    {TrelkCode::noteLoad, "noteLoad", 115},
    {TrelkCode::noteDestroy, "noteDestroy", 118},
    {TrelkCode::unused116, "unused116", 116},
    {TrelkCode::webviewCrash, "webviewCrash", 117},
    {TrelkCode::userSelectOptions, "userSelectOptions", 119},
    {TrelkCode::caspenStatInfo, "caspenStatInfo", 120},
}};

// Compares positions, not categories, which need not rise: noteDestroy (118) stands before
// unused116 (116), as in the enum. Swapping two rows stops the build.
constexpr bool rowsInMemberOrder() {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (static_cast<std::size_t>(kCodes[i].code) != i) return false;
  }
  return true;
}
static_assert(rowsInMemberOrder());

constexpr std::string_view kTypeName = "TrelkCode.";

}  // namespace

std::int64_t ZolmExt::codeValue(TrelkCode code) {
  // at() throws std::out_of_range for a value past the last row, so a member added at the end of
  // the enum needs a row too.
  return kCodes.at(static_cast<std::size_t>(code)).category;
}

std::string toString(TrelkCode code) {
  return std::string(kTypeName) + std::string(kCodes.at(static_cast<std::size_t>(code)).name);
}

}  // namespace vorna
