#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pexa/win/registry.h"

// Runs a build of tessel_vuder as a child process in a sandbox of its own: a
// private TMPDIR and a private stand-in state folder (short paths, so socket
// paths below them stay within their limit), given arguments and environment,
// and a deadline after which the child is killed. Test thread only.
namespace tessel_vuder::testing {

enum class Build { Shipped, Testable };

std::filesystem::path program_path(Build build);

struct RunOptions {
  std::vector<std::string> args;  // after argument 0
  // Argument 0; by default a path whose file name is "tessel_vuder", so both
  // builds name themselves as the shipped program does.
  std::optional<std::string> argv0 = std::string("/opt/pexa/tessel_vuder");
  std::vector<std::pair<std::string, std::string>> env;  // set for the child
  std::vector<std::string> unset_env;                    // removed for the child
  std::chrono::milliseconds deadline{10000};
  Build build = Build::Testable;
  // Runs the child as this user and group instead (needs root), e.g. nobody.
  std::optional<std::pair<uid_t, gid_t>> run_as;
  // The child's address-space limit in bytes (RLIMIT_AS), set before it runs.
  std::optional<std::uint64_t> address_space_limit;
  // Another program to run (a peer double) in place of a build of tessel_vuder.
  std::optional<std::filesystem::path> program;
  // Gives the child a pipe as standard input (StartedChild::write_input), in
  // place of /dev/null.
  bool pipe_input = false;
};

struct RunResult {
  int exit_status = -1;  // exit code, or -1 when killed by a signal
  int signal = 0;        // the signal that ended the child, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

// A child left running: its output so far, signals, and a wait that kills it
// at the deadline. Killed when dropped while it still runs. A reader thread
// collects the child's output as it comes, so a chatty child never blocks on
// a full pipe while the test waits on something else. Driven from the test
// thread only.
class StartedChild {
 public:
  StartedChild(pid_t pid, int out_fd, int err_fd, int in_fd = -1);
  ~StartedChild();
  StartedChild(StartedChild&& other) noexcept;
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  pid_t pid() const { return pid_; }
  // Standard output and error so far.
  std::string out();
  std::string err();
  // Waits until standard output holds `text`; false after `limit`.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);
  // Waits until standard output holds `text` at least `count` times; false
  // after `limit` or once the child has closed its output.
  bool wait_for_count(std::string_view text, std::size_t count, std::chrono::milliseconds limit);
  // Sends `sig`. A stop returns only once every thread of the child has
  // stopped (or the child has ended): the kernel stops a process's threads
  // one after another, and until the last one stops, another can still
  // take a message and answer it.
  void signal(int sig) const;
  // Writes `text` to the child's standard input (with `pipe_input`).
  void write_input(std::string_view text) const;
  // Waits for the end, killing the child at the deadline, which counts from
  // the child's start (not from this call).
  RunResult wait(std::chrono::milliseconds deadline);

 private:
  struct Output;

  void stop_reading();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  std::shared_ptr<Output> output_;
  std::thread reader_;
  RunResult result_;
  std::chrono::steady_clock::time_point start_;
  bool ended_ = false;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The child's TMPDIR.
  std::filesystem::path tmp_dir() const { return root_ / "t"; }
  // The child's stand-in state folder (PEXA_STANDIN_ROOT).
  std::filesystem::path state_dir() const { return root_ / "s"; }
  std::filesystem::path program_tmp_dir() const { return tmp_dir() / "tessel_vuder_tmp"; }
  std::filesystem::path log_dir() const { return program_tmp_dir() / "logs"; }

  // Writes the test build's hooks file into the state folder.
  void write_hooks(const nlohmann::json& hooks) const;

  // The daily log files present in the log folder, sorted by name.
  std::vector<std::filesystem::path> log_files() const;
  // The text of the one daily log file (empty when there is none); fails the
  // test when there are several.
  std::string log_text() const;

  // Merges `hive` (the registry's hive JSON form) into the sandbox's registry.
  void seed_registry(pexa::win::RegRoot root, const nlohmann::json& hive) const;
  // Sets one REG_SZ value in the sandbox's registry, creating its key.
  void seed_registry_string(pexa::win::RegRoot root, std::u16string_view key,
                            std::u16string_view name, std::u16string_view value) const;

  // Sets the machine's elevation policy so that a standard user may ask for
  // elevation (the prompt for credentials).
  void allow_elevation_prompt() const;

  RunResult run(const RunOptions& options) const;
  // Starts the child and leaves it running.
  StartedChild start(const RunOptions& options) const;
  RunResult run(std::vector<std::string> args) const;

 private:
  std::filesystem::path root_;
};

// Whether the parts stand in `text` in this order.
bool contains_in_order(const std::string& text, const std::vector<std::string>& parts);

// The lines of `text` (split at "\n", no empty last line).
std::vector<std::string> split_lines(const std::string& text);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace tessel_vuder::testing
