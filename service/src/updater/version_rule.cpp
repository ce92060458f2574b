/*
 * Decides whether one version text is newer than another. parse splits each text into three
 * numbers plus the pre-release and build identifiers, and compare then goes through these parts
 * from the most to the least significant. A text that does not parse makes the answer false,
 * whichever side it is on.
 */
#include "updater/version_rule.h"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel_vuder::updater {
namespace {

// The identifiers are views into the parsed text, so a Version must not outlive it.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
  std::vector<std::string_view> build;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Refuses a leading zero ("01", though "0" is fine) and values beyond 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// "rc.1" gives "rc" and "1"; an empty identifier, as in "rc..1" or after a final dot, fails the
// whole list.
std::optional<std::vector<std::string_view>> parse_idents(std::string_view s, bool numeric_strict) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    // Applies to pre-release identifiers only: "1.0.0-01" is refused, "1.0.0+01" is accepted.
    if (numeric_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.push_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::optional<Version> parse(std::string_view text) {
  Version v;
  // The build part is cut off first because it may contain a dash: in "1.0.0+a-b" the dash does
  // not start a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_idents(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_idents(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return v;
}

// Numeric identifiers by value (any length), below alphanumeric ones, which
// compare as text.
std::strong_ordering compare_ident(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    const auto strip = [](std::string_view s) {
      const std::size_t nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
    };
    const std::string_view as = strip(a), bs = strip(b);
    // Without leading zeros the longer number is the larger one, so 10 is above 9 with no
    // conversion that could overflow.
    if (as.size() != bs.size()) return as.size() <=> bs.size();
    if (auto c = as.compare(bs) <=> 0; c != 0) return c;
    // Equal values with different zeros, such as "7" and "007", rank by length. Only build
    // identifiers get here with unequal lengths.
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_idents(const std::vector<std::string_view>& a,
                                    const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the longer list wins: "rc" is below "rc.1".
  return a.size() <=> b.size();
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release is below the release itself.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_idents(a.pre, b.pre); c != 0) return c;
  // Build identifiers count as well, so "1.0.0+2" is newer than "1.0.0+1", and both are newer than
  // "1.0.0".
  return compare_idents(a.build, b.build);
}

}  // namespace

// Equal versions give false, as does a text that fails to parse.
bool is_newer_version(std::string_view candidate, std::string_view installed) {
  const auto a = parse(candidate);
  const auto b = parse(installed);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace tessel_vuder::updater
