/*
 * Runs the service program as a child process inside a private folder and collects its output,
 * exit and timing. A Sandbox owns the folder; its hooks, registry values and files are written
 * first, then start builds the environment and pipes and hands the child to a StartedChild. A
 * reader thread drains both output streams into a shared buffer, so the child cannot block on a
 * full pipe while the test does something else. wait ends the run: it reaps the child, stops the
 * reader and fills the result.
 */
#include "service_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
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
  // rfind with position 0 can match only at the start, so this is a prefix test.
  return name == "TMPDIR" || name == "PEXA_STANDIN_ROOT" || name.rfind("TESSEL_VUDER_", 0) == 0;
}

}  // namespace

fs::path program_path(Build build) {
  return build == Build::Shipped ? fs::path(TESSEL_VUDER_BIN) : fs::path(TESSEL_VUDER_TESTABLE_BIN);
}

Sandbox::Sandbox() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and holds the
  // real path afterwards.
  char pattern[] = "/tmp/tvh-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directory(tmp_dir());
  fs::create_directory(state_dir());
}

Sandbox::~Sandbox() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Sandbox::write_hooks(const nlohmann::json& hooks) const {
  write_file(state_dir() / kHooksFile, hooks.dump());
}

// Lists the files whose name has eight digits and a zero time part; others in the folder are
// passed over. A folder that is missing or cannot be read gives an empty list, not an exception.
std::vector<fs::path> Sandbox::log_files() const {
  static const std::regex name(R"(tessel_vuder-\d{8}_000000\.log)");
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(log_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (std::regex_match(it->path().filename().string(), name)) out.push_back(it->path());
  }
  // Directory order is unspecified. With the date digits in the name, sorting by path puts the
  // oldest first.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Sandbox::log_text() const {
  const auto files = log_files();
  // A second file is reported as a failure, but the text of the first one still comes back.
  EXPECT_LE(files.size(), 1u) << "more than one daily log file";
  return files.empty() ? std::string() : read_file(files.front());
}

// The registry code runs in the test process here, so the variable points it at the sandbox's
// state folder for the length of the call. The child gets the same folder through its environment
// and so sees the seeded values.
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

// Adds the policy values to the machine hive by merging, so keys seeded before stay. Call it
// before the child starts.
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
  // The deadline counts from the start of the child, not from this wait.
  return start(options).wait(options.deadline);
}

// Builds environment, arguments and pipes, then launches by one of two routes. Any failure in the
// parent throws; one in the forked child shows as exit status 127.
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
  // The order matters: the sandbox's own values come first, then removals, then the caller's
  // settings. A name that is both unset and given therefore ends up set.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;

  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only after all texts are in place, since a growing vector would move the
  // strings and leave them dangling. The argument list below is built in the same two steps.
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

  // Close-on-exec keeps the pipe ends themselves out of the child, while the copies made by dup2
  // onto 0, 1 and 2 stay open there. The -1 values mark an input pipe that was not asked for.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (options.pipe_input && ::pipe2(in_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  pid_t pid = 0;
  int rc = 0;
  // posix_spawn has no means to set these ids or the limit, so those cases take the fork route.
  if (!options.run_as && !options.address_space_limit) {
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
    // Another user or a limit: the child drops to the given ids and sets
    // its limit before it runs the program; only async-signal-safe calls
    // happen after fork.
    const int in_fd = options.pipe_input ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Everything the child needs is worked out before the fork, because allocating or locking
    // after it could deadlock when another thread held the lock.
    const auto ids = options.run_as;
    const rlimit limit{static_cast<rlim_t>(options.address_space_limit.value_or(0)),
                       static_cast<rlim_t>(options.address_space_limit.value_or(0))};
    const bool limited = options.address_space_limit.has_value();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in_fd, STDIN_FILENO);
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      if (limited && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
      // Groups and gid go first: after setuid the process no longer has the right to change them.
      if (ids && (::setgroups(0, nullptr) != 0 || ::setgid(ids->second) != 0 ||
                  ::setuid(ids->first) != 0))
        ::_exit(127);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    // fork reports through errno, which is saved before the close calls below can change it;
    // posix_spawn returned its error directly.
    rc = pid < 0 ? errno : 0;
    // With piped input, in_fd is in_pipe[0], which is closed further down; closing it here too
    // would close it twice.
    if (!options.pipe_input) ::close(in_fd);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent must drop its copies of the child's ends. With a write end open here the reader
  // would never see the end of a stream, and with this read end open a write to a finished child
  // would not fail.
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    throw std::runtime_error(std::string("starting the program failed: ") + std::strerror(rc));
  }
  // Passes on the ownership of the pid and the descriptors; the last one is -1 when there is no
  // input pipe.
  return StartedChild(pid, out_pipe[0], err_pipe[0], in_pipe[1]);
}

// What the reader thread collects, shared with the child's owner.
struct StartedChild::Output {
  // Guards the texts and `closed`; the descriptors are used by the reader thread alone while it
  // runs.
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  std::string err;
  bool closed = false;  // both streams have ended (or reading stopped)
  int fds[2] = {-1, -1};
  int stop_fd = -1;  // an event that ends the reading early

  // Runs when both the owner and the reader have let go, and closes what the reader did not get
  // to.
  ~Output() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Reads both streams until each has ended or `stop_fd` is signalled.
  void run() {
    std::string* sinks[2] = {&out, &err};
    int open_streams = 2;
    while (open_streams > 0) {
      // poll ignores negative descriptors, so a stream that has ended drops out by its -1 while
      // the other is still read.
      pollfd polled[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(polled, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A stop request comes before pending data, so what is still in the pipes is then left
      // unread.
      if (polled[2].revents) break;
      for (int i = 0; i < 2; ++i) {
        // A hang-up is read as well: data may still be waiting, and the end shows only as a read
        // of 0.
        if (fds[i] < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[8192];
        const ssize_t got = ::read(fds[i], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // Taken after the read, so a test looking at the output never waits for the child to
        // write.
        std::lock_guard lock(mutex);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(got));
        } else {
          ::close(fds[i]);
          fds[i] = -1;
          --open_streams;
        }
        changed.notify_all();
      }
    }
    std::lock_guard lock(mutex);
    // Set on every way out of the loop, so waiting callers wake up at once and do not sit out
    // their limit.
    closed = true;
    changed.notify_all();
  }
};

StartedChild::StartedChild(pid_t pid, int out_fd, int err_fd, int in_fd)
    : pid_(pid),
      in_fd_(in_fd),
      output_(std::make_shared<Output>()),
      start_(std::chrono::steady_clock::now()) {
  // The descriptors have to be in place before the thread starts, since it reads them without a
  // lock.
  output_->fds[0] = out_fd;
  output_->fds[1] = err_fd;
  output_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (output_->stop_fd < 0) throw std::runtime_error("eventfd failed");
  // The thread holds the shared buffer and not `this`, which lets the StartedChild be moved while
  // reading goes on.
  reader_ = std::thread([output = output_] { output->run(); });
}

// Leaves the source with no pid, no input and no joinable thread, so its destructor does nothing;
// stop_reading returns before it would touch the moved-out buffer.
StartedChild::StartedChild(StartedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      output_(std::move(other.output_)),
      reader_(std::move(other.reader_)),
      result_(std::move(other.result_)),
      start_(other.start_),
      ended_(std::exchange(other.ended_, true)) {}

StartedChild::~StartedChild() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the killed child so that no zombie stays behind; only an interrupted wait is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  stop_reading();
  if (in_fd_ >= 0) ::close(in_fd_);
}

// Ends the reader thread even when a process the child left behind still
// holds its output open.
void StartedChild::stop_reading() {
  // Makes a second call harmless: wait has usually joined the thread before the destructor gets
  // here.
  if (!reader_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(output_->stop_fd, &one, sizeof one);
  reader_.join();
}

std::string StartedChild::out() {
  std::lock_guard lock(output_->mutex);
  return output_->out;
}

std::string StartedChild::err() {
  std::lock_guard lock(output_->mutex);
  return output_->err;
}

bool StartedChild::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  return wait_for_count(text, 1, limit);
}

// Counts occurrences in standard output that do not overlap ("aa" is in "aaaa" twice) and stops
// counting at `count`.
bool StartedChild::wait_for_count(std::string_view text, std::size_t count,
                                  std::chrono::milliseconds limit) {
  const auto seen = [&] {
    std::size_t n = 0;
    const std::string& out = output_->out;
    for (auto at = out.find(text); at != std::string::npos && n < count;
         at = out.find(text, at + text.size()))
      ++n;
    return n >= count;
  };
  std::unique_lock lock(output_->mutex);
  output_->changed.wait_for(lock, limit, [&] { return seen() || output_->closed; });
  // The wait also ends on closed streams or at the limit, so the text is checked once more to give
  // the real answer.
  return seen();
}

void StartedChild::signal(int sig) const {
  // After the reap the pid may have been given to another process, so nothing is sent any more.
  if (pid_ <= 0 || ended_) return;
  // Only a stop is waited for; with any other signal the call returns as soon as it is sent.
  if (::kill(pid_, sig) != 0 || sig != SIGSTOP) return;
  // The stop is reported once the whole group has stopped; WNOWAIT leaves
  // the report (and an end) for the later wait, which asks for ends only.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
}

void StartedChild::write_input(std::string_view text) const {
  if (in_fd_ < 0) return;
  // A child that has gone cannot read it (the test sees that in its output):
  // the write fails instead of ending the test program.
  static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)ignored;
  (void)!::write(in_fd_, text.data(), text.size());
}

// The end of both streams is taken as the end of the run. If it does not come before the deadline,
// the child is killed and the result says so, along with the output so far.
RunResult StartedChild::wait(std::chrono::milliseconds deadline) {
  {
    std::unique_lock lock(output_->mutex);
    if (!output_->changed.wait_until(lock, start_ + deadline, [&] { return output_->closed; })) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // From here on neither signal nor the destructor touches the pid.
  ended_ = true;
  // What a killed child wrote before its end is still in its pipes.
  if (result_.timed_out) {
    std::unique_lock lock(output_->mutex);
    // Bounded, since a process the child left behind may keep the pipes open.
    output_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return output_->closed; });
  }
  // The join comes first, so the texts can be read below without the lock.
  stop_reading();
  result_.out = output_->out;
  result_.err = output_->err;
  result_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  // Sets either the exit status or the signal number, never both.
  if (WIFEXITED(status)) {
    result_.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.signal = WTERMSIG(status);
  }
  return result_;
}

// Each search starts after the previous match, so parts cannot overlap and a part listed twice has
// to occur twice. An empty list holds for any text.
bool contains_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

// "a\n\nb" gives "a", "" and "b". A newline at the end adds no empty line, and empty text gives
// none at all.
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

// Reads bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier content. The stream closes on return, so a child started afterwards sees
// the full text.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace tessel_vuder::testing
