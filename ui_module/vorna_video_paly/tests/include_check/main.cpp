// Checks the includes of a package against its map: prints every fault and
// exits 1 when there is one.
//
// include_check <package folder> <package name> <map file> <allow-list file>
#include <fstream>
#include <iostream>
#include <sstream>

#include "include_check.h"

namespace {

std::string readText(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: include_check <package folder> <package name> <map> <allow-list>\n";
    return 2;
  }
  try {
    const auto faults =
        vorna::include_check::check(argv[1], argv[2], readText(argv[3]), readText(argv[4]));
    for (const auto& fault : faults) std::cout << fault << "\n";
    if (!faults.empty()) {
      std::cout << faults.size() << " include(s) against the map in " << argv[3] << "\n";
      return 1;
    }
    std::cout << "every include follows the map\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
}
