#include <cstdlib>
#include <fstream>
#include <sstream>

#include "build_flavour.h"
#include "pexa/win/token.h"
#include "test_hooks.h"
#include "utils/clock.h"
#include "utils/console.h"

namespace tessel_vuder::build_flavour {

void start() {
  const auto file = test_hooks::file_path();
  if (!file) return;
  const std::filesystem::path& path = *file;
  std::ifstream in(path);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  const auto hooks = test_hooks::parse(text.str());
  if (!hooks) {
    utils::console::print_err("test hooks in " + path.string() + " ignored: " + hooks.error() +
                              "\n");
    return;
  }
  utils::clock::set_time_scale(hooks->time_scale);
  if (hooks->elevated || hooks->admin) {
    const pexa::win::TokenFacts facts{hooks->elevated.value_or(false), hooks->admin.value_or(false)};
    pexa::win::SetTokenFactsProvider([facts] { return facts; });
  }
}

bool development_run() {
  const char* dev = std::getenv(std::string(test_hooks::kDevRunVar).c_str());
  return dev && *dev;
}

}  // namespace tessel_vuder::build_flavour
