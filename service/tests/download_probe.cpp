// One package download in a process of its own, for the tests that need
// process limits and for the download benchmark:
//   download_probe URL SIZE SHA512 NAME CA_BUNDLE [FSIZE_LIMIT]
// Downloads into $TMPDIR/tessel_vuder_tmp and prints "ok " + the record's JSON
// or "err " + the failure, then "maxrss_kb " + the peak resident size.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "app/runtime.h"
#include "updater/download_info.h"
#include "utils/settings.h"

namespace {

asio::awaitable<void> ignore_progress(tessel_vuder::updater::DownProgress) {
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel_vuder;
  if (argc < 6) {
    std::fprintf(stderr, "usage: download_probe URL SIZE SHA512 NAME CA_BUNDLE [FSIZE_LIMIT]\n");
    return 2;
  }
  if (argc > 6) {
    // Writes beyond the limit fail with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::stoull(argv[6]);
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  auto s = utils::settings::defaults();
  s.ca_bundle = argv[5];
  utils::settings::internal::set(s);

  updater::UpdateFileInfo file;
  file.url = argv[1];
  file.size = std::stoull(argv[2]);
  file.sha512 = argv[3];
  std::string line;
  {
    app::Runtime runtime;
    auto res = runtime.block_on(updater::download_file_info(file, argv[4], ignore_progress));
    line = res ? "ok " + updater::down_progress_json(*res).value_or("?")
               : "err " + res.error().message;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "%s\nmaxrss_kb %ld\n", line.c_str(), usage.ru_maxrss);
  return 0;
}
