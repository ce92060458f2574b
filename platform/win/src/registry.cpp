/*
 * Stores each registry root as one JSON file and implements key and value operations on it. A
 * RegKey carries only its root, path and granted access, so its reads and writes load the hive
 * again and look the path up anew. Reads go through Snapshot without a lock; changes go through
 * Mutate, which locks, loads, applies a callback and replaces the file by a rename. Access is
 * checked against the keys' denials when a key is opened or created, and later calls test just the
 * access granted then. Results are also left in the last-error value, which success resets.
 */
#include "pexa/win/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "pexa/win/state_folder.h"
#include "pexa/win/wide_text.h"
#include "registry_hive.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;
using internal::HiveKey;

// SaveHive calls this after the temporary file is synced and before the rename, with the hive's
// lock still held. It is atomic so that it can be set while another thread saves; null means no
// call.
std::atomic<void (*)()> g_beforeRenameHook{nullptr};

// Answered by a change that leaves the hive as it was: nothing is written.
constexpr WinError kUnchanged = 0xFFFFFFFF;

constexpr std::u16string_view kSoftware = u"SOFTWARE";
constexpr std::u16string_view kWow64Node = u"WOW6432Node";

// Closes a descriptor on scope exit (which also drops its flock).
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  // A copy would close the same descriptor number twice, possibly after it had been reused for
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Sets the last error on success too, so that a stale code from an earlier call does not remain.
WinError Done(WinError code) {
  SetLastError(code);
  return code;
}

template <typename T>
std::expected<T, WinError> Failed(WinError code) {
  SetLastError(code);
  return std::unexpected(code);
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives A and B. An empty text gives an empty path, which stands for the root key itself.
std::vector<std::u16string> SplitPath(std::u16string_view subKey) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= subKey.size()) {
    size_t end = subKey.find(u'\\', start);
    if (end == std::u16string_view::npos) end = subKey.size();
    if (end > start) parts.emplace_back(subKey.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The 32-bit view of HKLM\SOFTWARE lives under SOFTWARE\WOW6432Node.
std::vector<std::u16string> ResolvePath(RegRoot root, std::u16string_view subKey, RegView view) {
  std::vector<std::u16string> path = SplitPath(subKey);
  // With the 32-bit view, "Software\App" becomes "Software\WOW6432Node\App". A path that already
  // names the node is left alone, so it is not inserted twice. Only the first part is compared,
  // and CurrentUser is never redirected.
  if (root == RegRoot::LocalMachine && view == RegView::Bits32 && !path.empty() &&
      internal::SameName(path[0], kSoftware) &&
      !(path.size() > 1 && internal::SameName(path[1], kWow64Node))) {
    path.insert(path.begin() + 1, std::u16string(kWow64Node));
  }
  return path;
}

// The lock has a file of its own because the rename replaces the hive file: a lock held on the old
// hive would not stop someone who opens the new one. The temporary file sits in the same folder so
// that the rename stays within one file system.
struct HiveFiles {
  fs::path hive;
  fs::path temp;
  fs::path lock;
};

std::expected<HiveFiles, WinError> FilesOf(RegRoot root) {
  auto dir = StandinSubfolder("registry");
  if (!dir) return std::unexpected(dir.error());
  std::string base(RegRootName(root));
  return HiveFiles{*dir / (base + ".json"), *dir / (base + ".json.tmp"), *dir / (base + ".lock")};
}

std::expected<HiveKey, WinError> LoadHive(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A hive that was never saved counts as an empty root key. An existing file with no content is
    // different: it does not parse and ends in kBadDb.
    if (errno == ENOENT) return HiveKey{};
    return std::unexpected(WinErrorFromErrno(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(WinErrorFromErrno(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  try {
    // Both the parser and HiveFromJson report bad content by throwing; the exceptions end here, as
    // callers expect an error code.
    return internal::HiveFromJson(nlohmann::json::parse(text));
  } catch (const std::exception&) {
    return std::unexpected(error::kBadDb);
  }
}

WinError WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WinErrorFromErrno(errno);
    // A write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return error::kSuccess;
}

// Replaces the hive file by `hive`: the temporary file is complete and on disk
// before the rename, so the hive is either the old or the new one.
WinError SaveHive(const HiveFiles& files, const HiveKey& hive) {
  std::string text = internal::HiveToJson(hive).dump(1) + "\n";
  {
    // The temporary name is fixed, so two saves of one hive must not overlap; Mutate's lock sees
    // to that. Truncating discards what a save that broke off may have left behind.
    Fd fd(::open(files.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return WinErrorFromErrno(errno);
    if (WinError e = WriteAll(fd.get(), text)) return e;
    // Without the sync, a crash after the rename could leave the new name on a file whose data
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return WinErrorFromErrno(errno);
  }
  if (auto hook = g_beforeRenameHook.load()) hook();
  if (::rename(files.temp.c_str(), files.hive.c_str()) != 0) return WinErrorFromErrno(errno);
  return error::kSuccess;
}

// Runs `change` on the current hive under the hive's exclusive lock and saves
// the result when it succeeds.
WinError Mutate(RegRoot root, const std::function<WinError(HiveKey&)>& change) {
  // `change` must not call Mutate on the same root: that call would open the lock file anew and
  // wait for the lock this one holds. For the same reason the lock also keeps threads of one
  // process apart.
  auto files = FilesOf(root);
  if (!files) return Done(files.error());
  Fd lock(::open(files->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return Done(WinErrorFromErrno(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Done(WinErrorFromErrno(errno));
  }
  // Loading has to come after locking. A hive read earlier could miss another writer's change, and
  // saving it would undo that change.
  auto hive = LoadHive(files->hive);
  if (!hive) return Done(hive.error());
  WinError e = change(*hive);
  if (e == kUnchanged) return Done(error::kSuccess);
  // On an error the modified copy in memory is simply dropped, so a callback may fail halfway
  // without touching the file.
  if (e) return Done(e);
  // The lock is released when `lock` goes out of scope, which is after the save has finished.
  return Done(SaveHive(*files, *hive));
}

// Needs no lock, because the rename swaps the whole file and an open gets either the old or the
// new one. It does not set the last error; callers do that.
std::expected<HiveKey, WinError> Snapshot(RegRoot root) {
  auto files = FilesOf(root);
  if (!files) return std::unexpected(files.error());
  return LoadHive(files->hive);
}

// Runs `read` on the key at `path` in the current hive.
template <typename T>
std::expected<T, WinError> ReadKey(
    RegRoot root, const std::vector<std::u16string>& path,
    const std::function<std::expected<T, WinError>(const HiveKey&)>& read) {
  // `read` gets a key inside this local hive, so it must return copies and not pointers or views
  // into the key.
  auto hive = Snapshot(root);
  if (!hive) return Failed<T>(hive.error());
  const HiveKey* key = internal::FindPath(*hive, path);
  // The path existed when the key was opened, so a miss means that the key has been deleted since.
  if (!key) return Failed<T>(error::kKeyDeleted);
  auto result = read(*key);
  SetLastError(result ? error::kSuccess : result.error());
  return result;
}

// Walks down from `root` and adds each missing key on the way; existing ones are kept as they are.
HiveKey* CreatePath(HiveKey& root, std::span<const std::u16string> path) {
  HiveKey* key = &root;
  for (const auto& name : path) key = &internal::SubkeyOrAdd(*key, name);
  return key;
}

// What the keys along `path` deny (a denial covers everything below its key),
// and whether the whole path exists.
struct PathAccess {
  // The root key's own denial is included as the starting value.
  unsigned denied = 0;
  bool exists = true;
};

PathAccess AccessAlong(const HiveKey& hive, std::span<const std::u16string> path) {
  PathAccess result{hive.denied};
  const HiveKey* key = &hive;
  for (const auto& name : path) {
    key = internal::FindSubkey(*key, name);
    if (!key) {
      // The bits gathered so far are kept. If A denies writing and A\B is missing, a walk along
      // A\B\C returns that denial with exists false, which is what Create needs to refuse the new
      // key.
      result.exists = false;
      break;
    }
    result.denied |= key->denied;
  }
  return result;
}

}  // namespace

// Writes the low byte of each unit first and ends with a two-byte NUL: "A" becomes 41 00 00 00.
std::vector<std::uint8_t> RegStringBytes(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Each string brings its own NUL and one more closes the list. "a" and "b" give 61 00 00 00 62 00
// 00 00 00 00; an empty list gives just two zero bytes.
std::vector<std::uint8_t> RegMultiStringBytes(std::span<const std::u16string> strings) {
  std::vector<std::uint8_t> out;
  for (const auto& s : strings) {
    auto bytes = RegStringBytes(s);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
std::vector<std::uint8_t> RegDwordBytes(std::uint32_t number) {
  std::vector<std::uint8_t> out(4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return out;
}

std::vector<std::uint8_t> RegQwordBytes(std::uint64_t number) {
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return out;
}

// An odd last byte is ignored, so 3 bytes give one unit. Terminating NULs stay in the result, and
// callers have to strip them.
std::u16string RegUnits(std::span<const std::uint8_t> data) {
  std::u16string units(data.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return units;
}

std::expected<RegKey, WinError> RegKey::Open(RegRoot root, std::u16string_view subKey,
                                             RegAccess access, RegView view) {
  std::vector<std::u16string> path = ResolvePath(root, subKey, view);
  auto hive = Snapshot(root);
  if (!hive) return Failed<RegKey>(hive.error());
  PathAccess along = AccessAlong(*hive, path);
  if (!along.exists) return Failed<RegKey>(error::kFileNotFound);
  // One denied bit among those asked for refuses the whole open; a key that denies writing cannot
  // be opened for reading and writing together. A denial set later does not affect keys that are
  // already open.
  if (along.denied & access) return Failed<RegKey>(error::kAccessDenied);
  SetLastError(error::kSuccess);
  return RegKey(root, std::move(path), access);
}

std::expected<RegKey, WinError> RegKey::Create(RegRoot root, std::u16string_view subKey,
                                               RegAccess access, RegView view) {
  std::vector<std::u16string> path = ResolvePath(root, subKey, view);
  WinError e = Mutate(root, [&](HiveKey& hive) {
    PathAccess along = AccessAlong(hive, path);
    // An existing key is merely opened: kUnchanged makes Mutate report success without rewriting
    // the file.
    if (along.exists) return (along.denied & access) ? error::kAccessDenied : kUnchanged;
    // Adding a sub-key is writing to the deepest key that exists.
    if (along.denied & kRegWrite) return error::kAccessDenied;
    // Missing keys in the middle of the path are created as well, and all of them reach the disk
    // in a single save.
    CreatePath(hive, path);
    return error::kSuccess;
  });
  if (e) return Failed<RegKey>(e);
  return RegKey(root, std::move(path), access);
}

std::expected<RegValue, WinError> RegKey::QueryValue(std::u16string_view name) const {
  if (!(m_access & kRegRead)) return Failed<RegValue>(error::kAccessDenied);
  return ReadKey<RegValue>(m_root, m_path,
                           [&](const HiveKey& key) -> std::expected<RegValue, WinError> {
                             const RegNamedValue* v = internal::FindValue(key, name);
                             // This tells a missing value apart from a missing key, for which
                             // ReadKey answers kKeyDeleted.
                             if (!v) return std::unexpected(error::kFileNotFound);
                             return v->value;
                           });
}

WinError RegKey::SetValue(std::u16string_view name, RegType type,
                          std::span<const std::uint8_t> data) {
  if (!(m_access & kRegWrite)) return Done(error::kAccessDenied);
  return Mutate(m_root, [&](HiveKey& hive) {
    HiveKey* key = internal::FindPath(hive, m_path);
    if (!key) return error::kKeyDeleted;
    RegValue value{type, {data.begin(), data.end()}};
    if (RegNamedValue* old = internal::FindValue(*key, name)) {
      // Type and data are replaced together, while the name keeps its first spelling and its place
      // in the list.
      old->value = std::move(value);
    } else {
      key->values.push_back({std::u16string(name), std::move(value)});
    }
    return error::kSuccess;
  });
}

WinError RegKey::SetString(std::u16string_view name, std::u16string_view text, RegType type) {
  return SetValue(name, type, RegStringBytes(text));
}

WinError RegKey::SetDword(std::u16string_view name, std::uint32_t number) {
  return SetValue(name, RegType::Dword, RegDwordBytes(number));
}

WinError RegKey::DeleteValue(std::u16string_view name) {
  if (!(m_access & kRegWrite)) return Done(error::kAccessDenied);
  return Mutate(m_root, [&](HiveKey& hive) {
    HiveKey* key = internal::FindPath(hive, m_path);
    if (!key) return error::kKeyDeleted;
    auto n = std::erase_if(
        key->values, [&](const RegNamedValue& v) { return internal::SameName(v.name, name); });
    // Finding nothing is an error, so Mutate skips the save.
    return n ? error::kSuccess : error::kFileNotFound;
  });
}

std::expected<std::vector<std::u16string>, WinError> RegKey::EnumSubkeys() const {
  using Names = std::vector<std::u16string>;
  if (!(m_access & kRegRead)) return Failed<Names>(error::kAccessDenied);
  return ReadKey<Names>(m_root, m_path, [](const HiveKey& key) -> std::expected<Names, WinError> {
    Names names;
    for (const auto& k : key.subkeys) names.push_back(k.name);
    return names;
  });
}

std::expected<std::vector<RegNamedValue>, WinError> RegKey::EnumValues() const {
  using Values = std::vector<RegNamedValue>;
  if (!(m_access & kRegRead)) return Failed<Values>(error::kAccessDenied);
  return ReadKey<Values>(m_root, m_path, [](const HiveKey& key) -> std::expected<Values, WinError> {
    return key.values;
  });
}

namespace {

// Shared by DeleteSubkey and DeleteTree; `subKey` is taken relative to the open key at `base`.
WinError DeleteBelow(RegRoot root, const std::vector<std::u16string>& base,
                     std::u16string_view subKey, bool tree) {
  std::vector<std::u16string> rel = SplitPath(subKey);
  return Mutate(root, [&](HiveKey& hive) {
    HiveKey* key = internal::FindPath(hive, base);
    if (!key) return error::kKeyDeleted;
    // With no sub-key named, a tree delete empties the open key but keeps the key itself and its
    // denials.
    if (rel.empty()) {
      if (!tree) return error::kInvalidParameter;
      key->subkeys.clear();
      key->values.clear();
      return error::kSuccess;
    }
    // `rel` is not empty here, so the subtraction cannot wrap. With a single part the span is
    // empty and FindPath returns `key` itself as the parent.
    HiveKey* parent = internal::FindPath(*key, std::span(rel).first(rel.size() - 1));
    HiveKey* target = parent ? internal::FindSubkey(*parent, rel.back()) : nullptr;
    if (!target) return error::kFileNotFound;
    // Only sub-keys block a plain delete; values go along with their key.
    if (!tree && !target->subkeys.empty()) return error::kAccessDenied;
    // Comparing addresses removes exactly the entry found above.
    std::erase_if(parent->subkeys, [&](const HiveKey& k) { return &k == target; });
    return error::kSuccess;
  });
}

}  // namespace

WinError RegKey::DeleteSubkey(std::u16string_view subKey) {
  if (!(m_access & kRegWrite)) return Done(error::kAccessDenied);
  return DeleteBelow(m_root, m_path, subKey, false);
}

WinError RegKey::DeleteTree(std::u16string_view subKey) {
  if (!(m_access & kRegWrite)) return Done(error::kAccessDenied);
  return DeleteBelow(m_root, m_path, subKey, true);
}

// Returns the path as resolved at opening, so a redirected key shows its WOW6432Node part. The
// spelling is the caller's, not the stored one.
std::u16string RegKey::path() const {
  std::u16string out;
  for (const auto& part : m_path) {
    if (!out.empty()) out += u'\\';
    out += part;
  }
  return out;
}

// FilesOf builds the file names from these texts, so changing one would cut the root off from its
// existing hive file.
std::string_view RegRootName(RegRoot root) {
  return root == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Takes the long or the short name in any case, such as "hkcu", but nothing after it:
// "HKCU\Software" gives nullopt.
std::optional<RegRoot> ParseRegRoot(std::string_view name) {
  std::u16string wide = ToUtf16Lenient(name);
  for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    std::u16string_view shortName = root == RegRoot::CurrentUser ? u"HKCU" : u"HKLM";
    if (internal::SameName(wide, ToUtf16Lenient(RegRootName(root))) ||
        internal::SameName(wide, shortName)) {
      return root;
    }
  }
  return std::nullopt;
}

WinError SetKeyDenied(RegRoot root, std::u16string_view subKey, unsigned denied, RegView view) {
  std::vector<std::u16string> path = ResolvePath(root, subKey, view);
  return Mutate(root, [&](HiveKey& hive) {
    HiveKey* key = internal::FindPath(hive, path);
    if (!key) return error::kFileNotFound;
    // Replaces the earlier denial instead of adding to it, so 0 lifts it. Bits other than read and
    // write are dropped.
    key->denied = denied & kRegReadWrite;
    return error::kSuccess;
  });
}

std::expected<std::string, WinError> ExportHive(RegRoot root) {
  auto hive = Snapshot(root);
  if (!hive) return Failed<std::string>(hive.error());
  SetLastError(error::kSuccess);
  return internal::HiveToJson(*hive).dump(2) + "\n";
}

std::expected<void, std::string> ImportHive(RegRoot root, std::string_view json, RegImport mode) {
  HiveKey incoming;
  try {
    // Parsing comes before Mutate, so malformed text neither takes the lock nor changes the hive.
    incoming = internal::HiveFromJson(nlohmann::json::parse(json));
  } catch (const std::exception& e) {
    SetLastError(error::kInvalidData);
    return std::unexpected(std::string(e.what()));
  }
  WinError e = Mutate(root, [&](HiveKey& hive) {
    if (mode == RegImport::Replace) {
      // Moving is fine because Mutate runs the callback at most once.
      hive = std::move(incoming);
    } else {
      internal::MergeHive(hive, incoming);
    }
    return error::kSuccess;
  });
  if (e) return std::unexpected("cannot write the hive: " + SystemMessage(e));
  return {};
}

namespace internal {
void SetBeforeHiveRenameHook(void (*hook)()) {
  g_beforeRenameHook.store(hook);
}
}  // namespace internal

}  // namespace pexa::win
