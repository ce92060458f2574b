#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace app_test {

// The calls several fakes saw, in the order they happened, for tests that
// check the order across services.
struct Journal {
  std::vector<std::string> entries;
  void record(std::string entry) { entries.push_back(std::move(entry)); }
  bool has(const std::string& entry) const {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  }
  // The entries so far, leaving the journal empty.
  std::vector<std::string> take() { return std::exchange(entries, {}); }
};

// Records into `journal` when there is one.
inline void note(Journal* journal, std::string entry) {
  if (journal) journal->record(std::move(entry));
}

}  // namespace app_test
