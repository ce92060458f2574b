#pragma once

#include <optional>

namespace vorna {

// What the courseware task record says about the entry.
struct CourseSupport {
  bool showTab = false;
  bool operator==(const CourseSupport&) const = default;
};

// The courseware slice, as far as the side panel reads it.
struct CourseState {
  bool showTab = false;
  std::optional<CourseSupport> support;

  bool operator==(const CourseState&) const = default;
};

}  // namespace vorna
