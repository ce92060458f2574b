/*
 * Creates a temporary folder named after the tag, has update_server fill it with certificates, and
 * removes it on destruction.
 */
#include "test_ca.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace tessel_vuder::testing {

TestCa::TestCa(std::string_view tag) {
  std::string pattern = "/tmp/tvca-" + std::string(tag) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  auto made = update_server::make_test_ca(dir_);
  // A constructor that throws gets no destructor call, so the folder is removed here.
  if (!made) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw std::runtime_error(made.error());
  }
  files_ = *made;
}

TestCa::~TestCa() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace tessel_vuder::testing
