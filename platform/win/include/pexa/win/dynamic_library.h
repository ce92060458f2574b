#pragma once

// Run-time library loading, where Windows code loads a DLL by name.
//
// A Windows module name maps to a Linux file name: "HobarDunlaCore.dll" ->
// "libHobarDunlaCore.so", "libplacebo-291.dll" -> "libplacebo-291.so"; a name
// that already ends in ".so" or holds ".so." is used as it is.
//
// Loading by name searches, in order:
//   1. the folder of the loading module (the executable or shared library that
//      holds the anchor address; by default the module this library is linked
//      into);
//   2. the standard library search of the dynamic loader (LD_LIBRARY_PATH, the
//      loading program's run path, the loader cache, the system folders).
// The path actually loaded is written to standard error as
// "pexa-win: loaded <name> from <path>".
//
// Every call sets the last error: kModNotFound (126) when nothing loads,
// kProcNotFound (127) for a missing symbol; loading a given file also
// answers kBadExeFormat (193). Any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pexa/win/last_error.h"

namespace pexa::win {

std::string LinuxLibraryFileName(std::string_view windowsName);

// The dynamic loader's text about the calling thread's last failed load (the
// last place searched); empty before any failure.
std::string LastLoaderError();

// The file of the module (executable or shared library) that holds `address`,
// as an absolute path; nullopt (last error kModNotFound) when the address lies
// in no module.
std::optional<std::filesystem::path> ModuleFileOf(const void* address);

// A loaded shared library. Move-only; unloads when destroyed unless Release()d.
class DynamicLibrary {
 public:
  static std::expected<DynamicLibrary, WinError> LoadByName(std::string_view name,
                                                            const void* anchor = nullptr);
  // Loads the library from `folder` only.
  static std::expected<DynamicLibrary, WinError> LoadFromFolder(const std::filesystem::path& folder,
                                                                std::string_view name);
  // Loads the library file at `file`: kModNotFound (126) when the file or one
  // of the libraries it needs is missing, kBadExeFormat (193) when the file is
  // not a loadable library; the loader's own text is LastLoaderError().
  static std::expected<DynamicLibrary, WinError> LoadFromPath(const std::filesystem::path& file);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();

  // The address of an exported symbol, or null (last error kProcNotFound).
  void* Symbol(const char* name) const;
  template <typename Fn>
  Fn* Function(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }

  const std::filesystem::path& path() const { return m_path; }
  // Keeps the library loaded for the rest of the process and answers its
  // loader handle.
  void* Release();

 private:
  static std::expected<DynamicLibrary, WinError> Open(const std::string& file,
                                                      std::string_view name);
  DynamicLibrary(void* handle, std::filesystem::path path)
      : m_handle(handle), m_path(std::move(path)) {}

  void* m_handle = nullptr;
  std::filesystem::path m_path;
};

}  // namespace pexa::win
