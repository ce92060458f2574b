/*
 * Checks two helpers of the device file listing: one turns a creation date into Unix milliseconds,
 * the other appends a name given by a device to a relative folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/mtp_file_listing.h"

namespace mardel {
namespace {

namespace win = pexa::win;

// Dates count days, with 25569 as 1970-01-01, so 25569.5 is half of 86,400 s, or 43,200,000 ms.
// Results are rounded to whole seconds.
TEST(CreationDateToUnixMs, WholeSecondsSince1970OrZero) {
  const struct {
    const char* name;
    win::PropVariant date;
    std::uint64_t ms;
  } cases[] = {
      {"1970-01-01", win::VariantDate{25569.0}, 0},
      {"noon of that day", win::VariantDate{25569.5}, 43'200'000},
      {"0.4 s before noon", win::VariantDate{25569.0 + (43'200 - 0.4) / 86'400}, 43'200'000},
      {"2024-03-01 10:20:30", win::VariantDate{45352.0 + (10 * 3600 + 20 * 60 + 30) / 86'400.0},
       1'709'288'430'000},
      {"the zero date, before 1970", win::VariantDate{0.0}, 0},
      {"absent", win::PropVariant{}, 0},
      {"not a date", win::PropVariant{std::uint64_t{25569}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t ms = CreationDateToUnixMs(c.date);
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ(ms % 1000, 0u);
  }
}

// What follows the last slash or backslash is kept, without NUL characters. If that is empty, "."
// or "..", DEFAULT takes its place, so a name cannot climb out of relDir.
TEST(JoinRelativeDir, ADeviceNameIsOneComponent) {
  const struct {
    std::u16string relDir;
    std::u16string name;
    std::u16string joined;
  } cases[] = {
      {u"/", u"Internal storage", u"/Internal storage"},
      {u"/Internal storage", u"DCIM", u"/Internal storage/DCIM"},
      {u"/a", u"../x", u"/a/x"},
      {u"/a", u"/etc", u"/a/etc"},
      {u"/a", u"C:\\Windows", u"/a/Windows"},
      {u"/a", u"dir/", u"/a/DEFAULT"},
      {u"/a", u"..", u"/a/DEFAULT"},
      {u"/a", u".", u"/a/DEFAULT"},
      {u"/a", std::u16string(u"n\0ul", 4), u"/a/nul"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinRelativeDir(c.relDir, c.name), c.joined);
  }
}

}  // namespace
}  // namespace mardel
