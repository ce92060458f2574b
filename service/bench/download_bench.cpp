// Throughput of the package digest and of the package download against the
// command-line tools doing the same work, and the download's memory:
//   tessel_vuder_download_bench PROBE
// On a 1 GiB random file in /dev/shm (TESSEL_VUDER_BENCH_MIB sets the size):
// `file_sha512` against `openssl dgst -sha512`, and `download_file_info` (in
// PROBE, a process of its own) from the local update server over loopback
// HTTPS against `curl | tee <file> | openssl dgst -sha512` from the same
// server. Medians of 5 runs, printed as ratios; fails when the digest is below
// 0.85 of its reference, the download below 0.7, or the download's peak
// resident size grows by 64 MiB or more.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "update_server.h"
#include "updater/download_info.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessel_vuder::updater::file_sha512;

// An odd number of runs, so that the median is one of the measured times.
constexpr int kRuns = 5;
constexpr double kDigestRatio = 0.85;
constexpr double kDownloadRatio = 0.7;
// In KiB, as the probe reports it: 65536 KiB are 64 MiB. Holding the default package of 1 GiB in
// memory would go far beyond it.
constexpr long kRssGrowthKib = 64 * 1024;

// Runs `args` with `env` added, output to `out` (stdout) and `err` (stderr).
bool run(const std::vector<std::string>& args, const std::vector<std::string>& env,
         const fs::path& out, const fs::path& err) {
  // The added entries come first, because glibc's getenv returns the first match, so an added
  // TMPDIR wins over an inherited one.
  std::vector<std::string> env_text(env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  // These arrays point into args and env_text, so neither may change until the process has been
  // spawned.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // Searches PATH for the program and returns the error number directly, without using errno.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A process ended by a signal counts as failed, just like one with a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends the whole benchmark when the work fails, so a step that broke off early cannot pass for a
// fast one.
double seconds(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) {
    std::fprintf(stderr, "a benchmark step failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's list keeps its order. The list must not be empty; with five values
// the result is the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A file that cannot be opened gives an empty text, which probe_rss then treats as a failed
// download.
std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "maxrss_kb N" from a probe's report; -1 when it did not succeed.
long probe_rss(const fs::path& err) {
  const std::string text = text_of(err);
  if (text.rfind("ok ", 0) != 0) {
    std::fprintf(stderr, "download failed: %s\n", text.c_str());
    return -1;
  }
  const auto at = text.find("maxrss_kb ");
  // Skips the ten characters of "maxrss_kb ", so "ok maxrss_kb 5120" gives 5120.
  return at == std::string::npos ? -1 : std::stol(text.substr(at + 10));
}

void write_random(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  // An xorshift generator with a fixed start, so every run of the benchmark writes the same bytes.
  // The state must not be zero, or it would stay zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // A block is 131072 words of 8 bytes, 1 MiB. The last write is cut to what remains, so the
    // small package gets exactly 1024 bytes.
    const auto n = std::min<std::uint64_t>(size - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessel_vuder_download_bench PROBE\n");
    return 2;
  }
  const std::string probe = argv[1];
  const char* mib_text = std::getenv("TESSEL_VUDER_BENCH_MIB");
  // The shift turns MiB into bytes: 1024 becomes 1073741824.
  const std::uint64_t size = (mib_text ? std::stoull(mib_text) : 1024) << 20;

  // mkdtemp replaces the X characters in place, so this must be a writable array. Files under
  // /dev/shm live in memory, which keeps disk speed out of the measurement.
  char pattern[] = "/dev/shm/tvu-bench-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp in /dev/shm");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path root = dir / "root", pkg_dir = root / "pkg", tmpdir = dir / "t";
  fs::create_directories(pkg_dir);
  fs::create_directories(tmpdir);
  const std::string name = "PexaCloudDrive-bench.exe";
  const fs::path pkg = pkg_dir / name;
  write_random(pkg, size);
  write_random(pkg_dir / "small.exe", 1024);
  const fs::path out = dir / "out.txt", err = dir / "err.txt", copy = dir / "copy.bin";
  // Where the probe leaves the package when tmpdir is its TMPDIR.
  const fs::path downloaded = tmpdir / "tessel_vuder_tmp" / name;

  std::vector<double> ref_digest, our_digest;
  std::string digest;
  // Reference and own run alternate, so a change in machine load affects both sides.
  for (int i = 0; i < kRuns; ++i) {
    ref_digest.push_back(seconds([&] {
      return run({"openssl", "dgst", "-sha512", pkg}, {}, out, err);
    }));
    our_digest.push_back(seconds([&] {
      digest = file_sha512(pkg);
      // Any other length counts as a failed step. The digest is kept, because the downloads below
      // pass it to the probe, so this loop has to run first.
      return digest.size() == 88;
    }));
  }

  auto ca = update_server::make_test_ca(dir / "ca");
  if (!ca) {
    std::fprintf(stderr, "%s\n", ca->ca_cert.c_str());
    return 1;
  }
  update_server::UpdateServer server(root, ca->server);
  if (!server.start()) return 1;
  const std::string url = server.url("/pkg/" + name);
  const std::vector<std::string> env = {"TMPDIR=" + tmpdir.string()};

  // The probe's peak resident size for a tiny package is the baseline.
  const std::string small_sha = file_sha512(pkg_dir / "small.exe");
  run({probe, server.url("/pkg/small.exe"), "1024", small_sha, "small.exe", ca->ca_cert}, env, out,
      err);
  // A failed baseline gives -1 here, which later makes the growth -1 and the benchmark fail.
  const long base_rss = probe_rss(err);

  std::vector<double> ref_download, our_download;
  long peak_rss = 0;
  // tee stores a copy of the package, so the reference writes a file as well as computing the
  // digest.
  const std::string pipeline = "curl -sS --cacert '" + ca->ca_cert.string() + "' '" + url +
                               "' | tee '" + copy.string() + "' | openssl dgst -sha512";
  for (int i = 0; i < kRuns; ++i) {
    ref_download.push_back(seconds([&] { return run({"sh", "-c", pipeline}, {}, out, err); }));
    fs::remove(copy);
    our_download.push_back(seconds([&] {
      return run({probe, url, std::to_string(size), digest, name, ca->ca_cert}, env, out, err);
    }));
    // Keeps the highest value of all runs, so a single run with too much memory is enough to fail.
    peak_rss = std::max(peak_rss, probe_rss(err));
    if (!fs::exists(downloaded)) {
      std::fprintf(stderr, "the download left no package\n");
      return 1;
    }
    // Removed after each run, so the check above cannot find the package of an earlier one, and
    // its shared memory is freed.
    fs::remove(downloaded);
  }
  // The server stops before the directory it serves is deleted. The deletion reports through ec,
  // so a failed cleanup does not throw or change the result.
  server.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double mib = static_cast<double>(size) / (1 << 20);
  // Above 1 means faster than the reference. For example, 2.0 s against 2.5 s gives 0.8, which is
  // below the 0.85 limit.
  const double digest_ratio = median(ref_digest) / median(our_digest);
  const double download_ratio = median(ref_download) / median(our_download);
  const long growth = base_rss >= 0 && peak_rss >= 0 ? peak_rss - base_rss : -1;
  std::printf("file_sha512:        %8.1f MiB/s, openssl dgst %8.1f MiB/s, ratio %.2f (>= %.2f)\n",
              mib / median(our_digest), mib / median(ref_digest), digest_ratio, kDigestRatio);
  std::printf("download_file_info: %8.1f MiB/s, curl|tee|dgst %7.1f MiB/s, ratio %.2f (>= %.2f)\n",
              mib / median(our_download), mib / median(ref_download), download_ratio,
              kDownloadRatio);
  std::printf("download peak RSS:  %ld KiB over a %ld KiB baseline: growth %ld KiB (< %ld)\n",
              peak_rss, base_rss, growth, kRssGrowthKib);
  // The check for growth >= 0 turns a missing memory reading into a failure; without it, -1 would
  // pass as less than the limit.
  const bool ok = digest_ratio >= kDigestRatio && download_ratio >= kDownloadRatio && growth >= 0 &&
                  growth < kRssGrowthKib;
  return ok ? 0 : 1;
}
