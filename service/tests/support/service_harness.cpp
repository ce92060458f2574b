#include "service_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "env_scope.h"

extern char** environ;

namespace tessel_vuder::testing {
namespace fs = std::filesystem;
namespace {

constexpr const char* kHooksFile = "tessel_vuder_test_hooks.json";

// Variables that would leak the test runner's own settings into the child.
bool is_private_var(const std::string& name) {
  return name == "TMPDIR" || name == "PEXA_STANDIN_ROOT" || name.rfind("TESSEL_VUDER_", 0) == 0;
}

}  // namespace

fs::path program_path(Build build) {
  return build == Build::Shipped ? fs::path(TESSEL_VUDER_BIN) : fs::path(TESSEL_VUDER_TESTABLE_BIN);
}

Sandbox::Sandbox() {
  char pattern[] = "/tmp/tvh-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directory(tmp_dir());
  fs::create_directory(state_dir());
}

Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::write_hooks(const nlohmann::json& hooks) const {
  write_file(state_dir() / kHooksFile, hooks.dump());
}

std::vector<fs::path> Sandbox::log_files() const {
  static const std::regex name(R"(tessel_vuder-\d{8}_000000\.log)");
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(log_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (std::regex_match(it->path().filename().string(), name)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Sandbox::log_text() const {
  const auto files = log_files();
  EXPECT_LE(files.size(), 1u) << "more than one daily log file";
  return files.empty() ? std::string() : read_file(files.front());
}

void Sandbox::seed_registry(pexa::win::RegRoot root, const nlohmann::json& hive) const {
  EnvVarScope scope("PEXA_STANDIN_ROOT", state_dir().string());
  auto done = pexa::win::ImportHive(root, hive.dump(), pexa::win::RegImport::Merge);
  if (!done) throw std::runtime_error("registry seeding failed: " + done.error());
}

void Sandbox::seed_registry_string(pexa::win::RegRoot root, std::u16string_view key,
                                   std::u16string_view name, std::u16string_view value) const {
  EnvVarScope scope("PEXA_STANDIN_ROOT", state_dir().string());
  auto opened = pexa::win::RegKey::Create(root, key);
  if (!opened || opened->SetString(name, value) != 0)
    throw std::runtime_error("registry seeding failed");
}

void Sandbox::allow_elevation_prompt() const {
  seed_registry(pexa::win::RegRoot::LocalMachine, nlohmann::json::parse(R"({"keys": [
    {"name": "SOFTWARE", "keys": [{"name": "Microsoft", "keys": [{"name": "Windows", "keys": [
      {"name": "CurrentVersion", "keys": [{"name": "Policies", "keys": [{"name": "System",
        "values": [{"name": "EnableLUA", "type": "REG_DWORD", "number": 1},
                   {"name": "ConsentPromptBehaviorUser", "type": "REG_DWORD", "number": 3}]}]}]}]}]}]}]})"));
}

RunResult Sandbox::run(std::vector<std::string> args) const {
  RunOptions options;
  options.args = std::move(args);
  return run(options);
}

RunResult Sandbox::run(const RunOptions& options) const {
  return start(options).wait(options.deadline);
}

StartedChild Sandbox::start(const RunOptions& options) const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (!is_private_var(name)) env[name] = entry.substr(eq + 1);
  }
  env["TMPDIR"] = tmp_dir().string();
  env["PEXA_STANDIN_ROOT"] = state_dir().string();
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;

  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);

  const std::string program =
      options.program ? options.program->string() : program_path(options.build).string();
  std::vector<std::string> argv_texts;
  if (options.program) {
    argv_texts.push_back(program);
  } else if (options.argv0) {
    argv_texts.push_back(*options.argv0);
  }
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& t : argv_texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.pipe_input && ::pipe2(in_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  pid_t pid = 0;
  int rc = 0;
  if (!options.run_as) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_input) {
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  } else {
    // Another user: the child drops to the given ids before it runs the
    // program; only async-signal-safe calls happen after fork.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const uid_t uid = options.run_as->first;
    const gid_t gid = options.run_as->second;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    rc = pid < 0 ? errno : 0;
    ::close(null_fd);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    throw std::runtime_error(std::string("starting the program failed: ") + std::strerror(rc));
  }
  return StartedChild(pid, out_pipe[0], err_pipe[0], in_pipe[1]);
}

StartedChild::StartedChild(pid_t pid, int out_fd, int err_fd, int in_fd)
    : pid_(pid), fds_{out_fd, err_fd}, in_fd_(in_fd), start_(std::chrono::steady_clock::now()) {}

StartedChild::StartedChild(StartedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fds_{std::exchange(other.fds_[0], -1), std::exchange(other.fds_[1], -1)},
      in_fd_(std::exchange(other.in_fd_, -1)),
      result_(std::move(other.result_)),
      start_(other.start_),
      ended_(std::exchange(other.ended_, true)) {}

StartedChild::~StartedChild() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
  if (in_fd_ >= 0) ::close(in_fd_);
}

void StartedChild::drain(int timeout_ms) {
  pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  std::string* sinks[2] = {&result_.out, &result_.err};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[8192];
    const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(fds_[i]);
      fds_[i] = -1;
    }
  }
}

std::string StartedChild::out() {
  drain(0);
  return result_.out;
}

std::string StartedChild::err() {
  drain(0);
  return result_.err;
}

bool StartedChild::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (result_.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || (fds_[0] < 0 && fds_[1] < 0)) return false;
    drain(20);
  }
  return true;
}

bool StartedChild::wait_for_count(std::string_view text, std::size_t count,
                                  std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const auto seen = [&] {
    std::size_t n = 0;
    for (auto at = result_.out.find(text); at != std::string::npos;
         at = result_.out.find(text, at + text.size()))
      ++n;
    return n;
  };
  while (seen() < count) {
    if (std::chrono::steady_clock::now() >= end || (fds_[0] < 0 && fds_[1] < 0)) return false;
    drain(20);
  }
  return true;
}

void StartedChild::signal(int sig) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

void StartedChild::write_input(std::string_view text) const {
  if (in_fd_ < 0) return;
  // A child that has gone cannot read it (the test sees that in its output):
  // the write fails instead of ending the test program.
  static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  (void)!::write(in_fd_, text.data(), text.size());
}

RunResult StartedChild::wait(std::chrono::milliseconds deadline) {
  const auto end = start_ + deadline;
  while (fds_[0] >= 0 || fds_[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    drain(static_cast<int>(left.count()));
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  if (WIFEXITED(status)) {
    result_.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.signal = WTERMSIG(status);
  }
  return result_;
}

bool contains_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace tessel_vuder::testing
