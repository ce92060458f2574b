#pragma once

// The registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE as file-backed hives
// in the stand-in state folder ("registry/HKEY_CURRENT_USER.json", ...).
//
// - Key and value names compare case-insensitively and keep the case they were
//   created with ("WOW6432Node" and "Wow6432Node" are one key).
// - Views: this system is 64-bit, so the default view is the 64-bit one. The
//   32-bit view redirects HKEY_LOCAL_MACHINE\SOFTWARE\<rest> to
//   HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\<rest>, as a 64-bit Windows does;
//   HKEY_CURRENT_USER is shared by both views. A path that names WOW6432Node
//   itself reaches the 32-bit entries from any view.
// - Values keep their type and raw bytes; strings are UTF-16LE, written by
//   SetString with their terminating NUL. Readers apply their own rules to the
//   bytes.
// - Each change rewrites its hive atomically (temporary file, then rename) while
//   holding an exclusive lock on the hive's lock file, so concurrent writers in
//   any number of processes lose nothing and a writer that dies leaves the
//   previous hive. Readers read the last complete hive without locking.
// - A key may deny reading or writing to itself and everything below it (set
//   through the hive file, regedit-lite or SetKeyDenied), so callers can meet
//   "access denied" in tests; a denial on the hive root covers the whole hive.
//   Keys already open keep the access they were opened with.
// - Failures answer Windows codes: kFileNotFound (2) for a missing key or value,
//   kAccessDenied (5), kKeyDeleted (1018) when an open key has been deleted,
//   kBadDb (1009) for an unreadable hive, kInvalidParameter (87). Every call
//   sets the thread's last error to the code it answers (0 on success).
//
// A RegKey is a value (root, path, access); it may move between threads but is
// not meant for concurrent use. Different RegKeys may be used from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/last_error.h"

namespace pexa::win {

enum class RegRoot { CurrentUser, LocalMachine };

enum class RegView {
  Default,  // the 64-bit view
  Bits64,
  Bits32,
};

// Value types with their Windows numbers.
enum class RegType : std::uint32_t {
  None = 0,
  String = 1,
  ExpandString = 2,
  Binary = 3,
  Dword = 4,
  DwordBigEndian = 5,
  Link = 6,
  MultiString = 7,
  Qword = 11,
};

// Access asked for when opening a key; combine with |.
enum RegAccess : unsigned {
  kRegRead = 1,
  kRegWrite = 2,
  kRegReadWrite = kRegRead | kRegWrite,
};

struct RegValue {
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;

  bool operator==(const RegValue&) const = default;
};

struct RegNamedValue {
  std::u16string name;
  RegValue value;
};

// Byte forms of the typed values (little-endian, strings in UTF-16LE).
std::vector<std::uint8_t> RegStringBytes(std::u16string_view text);  // with terminator
std::vector<std::uint8_t> RegMultiStringBytes(std::span<const std::u16string> strings);
std::vector<std::uint8_t> RegDwordBytes(std::uint32_t number);
std::vector<std::uint8_t> RegQwordBytes(std::uint64_t number);
// The data read as UTF-16 code units, every unit kept (terminators included);
// an odd last byte is dropped.
std::u16string RegUnits(std::span<const std::uint8_t> data);

class RegKey {
 public:
  // Opens an existing key (an empty sub-key opens the root). Missing: kFileNotFound.
  static std::expected<RegKey, WinError> Open(RegRoot root, std::u16string_view subKey,
                                              RegAccess access = kRegRead,
                                              RegView view = RegView::Default);
  // Opens a key, creating it and its missing parents; creating needs writing
  // to be allowed at the deepest existing key.
  static std::expected<RegKey, WinError> Create(RegRoot root, std::u16string_view subKey,
                                                RegAccess access = kRegReadWrite,
                                                RegView view = RegView::Default);

  std::expected<RegValue, WinError> QueryValue(std::u16string_view name) const;
  // Replaces or adds a value; an empty name is the key's default value.
  WinError SetValue(std::u16string_view name, RegType type, std::span<const std::uint8_t> data);
  WinError SetString(std::u16string_view name, std::u16string_view text,
                     RegType type = RegType::String);
  WinError SetDword(std::u16string_view name, std::uint32_t number);
  WinError DeleteValue(std::u16string_view name);

  // Names in creation order, with their kept case.
  std::expected<std::vector<std::u16string>, WinError> EnumSubkeys() const;
  std::expected<std::vector<RegNamedValue>, WinError> EnumValues() const;

  // Deletes a sub-key that has no sub-keys of its own (else kAccessDenied).
  WinError DeleteSubkey(std::u16string_view subKey);
  // Deletes a sub-key with everything below it.
  WinError DeleteTree(std::u16string_view subKey);

  RegRoot root() const { return m_root; }
  // The key's path after view redirection, as the caller spelt it.
  std::u16string path() const;

 private:
  RegKey(RegRoot root, std::vector<std::u16string> path, RegAccess access)
      : m_root(root), m_path(std::move(path)), m_access(access) {}

  RegRoot m_root;
  std::vector<std::u16string> m_path;
  RegAccess m_access;
};

// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE".
std::string_view RegRootName(RegRoot root);
// Accepts the long names and "HKCU" / "HKLM", in any case.
std::optional<RegRoot> ParseRegRoot(std::string_view name);

// Makes a key deny reading and/or writing to later opens (kRegRead, kRegWrite;
// 0 lifts the denial). The key must exist.
WinError SetKeyDenied(RegRoot root, std::u16string_view subKey, unsigned denied,
                      RegView view = RegView::Default);

// A whole hive as JSON: {"values": [...], "keys": [{"name", "deny", "values",
// "keys"}, ...]}; a value is {"name", "type": "REG_SZ" ..., and one of "text"
// (string types, stored with one terminator), "strings" (REG_MULTI_SZ),
// "number" (REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_QWORD) or "hex" (raw bytes,
// any type)}. Export picks the readable form when it gives back the same bytes.
std::expected<std::string, WinError> ExportHive(RegRoot root);

enum class RegImport { Merge, Replace };
// Merges the JSON into the hive (keys merged, values replaced by name), or
// replaces the hive. One atomic write. Errors are texts for people.
std::expected<void, std::string> ImportHive(RegRoot root, std::string_view json,
                                            RegImport mode = RegImport::Merge);

namespace internal {
// Called after a hive's temporary file is written and before it replaces the
// hive; tests use it to die at that moment. Null removes it.
void SetBeforeHiveRenameHook(void (*hook)());
}  // namespace internal

}  // namespace pexa::win
