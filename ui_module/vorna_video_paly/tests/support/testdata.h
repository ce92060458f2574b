#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace app_test {

// The text of a fixture file in the folder the test executable was built
// with (`folder` is usually a compile definition pointing at testdata/).
inline std::string readFixture(const std::string& folder, const std::string& name) {
  std::ifstream file(folder + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace app_test
