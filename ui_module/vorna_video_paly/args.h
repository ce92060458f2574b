#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

// The launch arguments of the module: the key=value texts the engine starts
// it with, parsed once at start-up into a map of texts and only read after
// that. Every reader of a launch argument goes through get() with its own
// default. UI event loop only.
class Args {
 public:
  // Fills the map from the argument texts, in list order: a leading "--",
  // "uvo-define=" or both is removed once; the key is the text up to the first
  // "="; a key alone stores "true"; otherwise the text between the first and
  // the second "=" is stored with its percent escapes decoded as UTF-8 ("+"
  // stays "+"). A later key replaces an earlier value.
  void parse(const std::vector<std::string>& arguments);

  // The value stored for `key`, else `defValue`.
  std::optional<std::string> get(std::string_view key,
                                 std::optional<std::string> defValue = std::nullopt) const;

  const std::map<std::string, std::string, std::less<>>& values() const { return m_values; }

  // The module's one instance (`args`), created empty on first use.
  static Args& instance();
  // nullptr gives a fresh, empty instance at the next instance() (tests).
  static void setInstance(std::shared_ptr<Args> instance);

 private:
  std::map<std::string, std::string, std::less<>> m_values;
};

inline Args& args() {
  return Args::instance();
}

// Decodes the percent escapes of a launch-argument value as UTF-8. A "+" is
// kept, an escape that is not "%" and two hex digits stays as written, and
// bytes that are not valid UTF-8 after decoding become U+FFFD.
std::string decodeLaunchValue(std::string_view text);

}  // namespace vorna
