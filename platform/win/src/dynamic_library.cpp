/*
 * Loads shared libraries under their Windows names and reports results through the Win32 last
 * error. A load by name turns it into a Linux file name, tries the folder of a module found from
 * an address, then leaves it to the loader's standard search. Every load passes through one
 * function, which keeps the loader's message on failure, or logs the mapped path and wraps the
 * handle in an owning object. That object closes the handle unless it was released.
 */
#include "pexa/win/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

// `suffix` must be in lower case, since only `text` is folded.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = text[text.size() - suffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(a)) != suffix[i]) return false;
  }
  return true;
}

// The path the loader actually mapped for a handle.
fs::path LoadedPath(void* handle, const fs::path& fallback) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
    return map->l_name;
  }
  return fallback;
}

void LogLoaded(std::string_view name, const fs::path& path) {
  std::fprintf(stderr, "pexa-win: loaded %.*s from %s\n", static_cast<int>(name.size()),
               name.data(), path.c_str());
}

// True for a readable regular file that is no ELF object of this machine's
// class (a text file, a truncated file, a 32-bit library).
bool IsPresentNonLibrary(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  unsigned char ident[5] = {};
  const size_t read = std::fread(ident, 1, sizeof ident, f);
  std::fclose(f);
  std::error_code ec;
  // fopen can open a folder for reading on Linux, so the file type needs its own check.
  if (!fs::is_regular_file(file, ec)) return false;
  const bool elf = read == sizeof ident && ident[0] == 0x7f && ident[1] == 'E' && ident[2] == 'L' &&
                   ident[3] == 'F';
  // Byte 4 of an ELF header is the class: 2 for 64-bit, 1 for 32-bit. A file shorter than five
  // bytes already counts as no ELF.
  return !elf || ident[4] != (sizeof(void*) == 8 ? 2 : 1);
}

}  // namespace

// One text per thread. A failed dlopen overwrites it and a success does not clear it, so it has
// meaning only after a failure.
static std::string& LoaderErrorText() {
  thread_local std::string text;
  return text;
}

std::string LastLoaderError() {
  return LoaderErrorText();
}

// Names in Linux form, such as libx.so.1, pass unchanged. Otherwise Foo.DLL becomes Foo, then
// libFoo, then libFoo.so; the case of the stem is kept.
std::string LinuxLibraryFileName(std::string_view windowsName) {
  std::string name(windowsName);
  if (EndsWithNoCase(name, ".so") || name.find(".so.") != std::string::npos) return name;
  if (EndsWithNoCase(name, ".dll")) name.resize(name.size() - 4);
  if (!name.starts_with("lib")) name.insert(0, "lib");
  return name + ".so";
}

std::optional<fs::path> ModuleFileOf(const void* address) {
  // Finds the loaded object whose segments hold the address; the main program
  // is the one without a name.
  struct Search {
    std::uintptr_t address = 0;
    bool found = false;
    std::string name;
  } search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          // dlpi_addr is the load offset: with 0x7000, a p_vaddr of 0x1000 and a p_memsz of 0x200,
          // the segment covers 0x8000 to 0x81ff.
          std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && s->address >= start && s->address < start + ph.p_memsz) {
            s->found = true;
            s->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
          }
        }
        return 0;
      },
      &search);
  std::error_code ec;
  fs::path file;
  if (search.found) {
    file = search.name.empty() ? fs::read_symlink("/proc/self/exe", ec)
                               : fs::absolute(search.name, ec);
  }
  if (!search.found || ec) {
    SetLastError(error::kModNotFound);
    return std::nullopt;
  }
  SetLastError(error::kSuccess);
  return file;
}

std::expected<DynamicLibrary, WinError> DynamicLibrary::Open(const std::string& file,
                                                             std::string_view name) {
  // RTLD_NOW resolves all undefined functions during the load, so a missing one fails here and not
  // at its first call. RTLD_LOCAL keeps these symbols from satisfying references in libraries
  // loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    LoaderErrorText() = text ? text : "";
    SetLastError(error::kModNotFound);
    return std::unexpected(error::kModNotFound);
  }
  fs::path loaded = LoadedPath(handle, file);
  LogLoaded(name, loaded);
  SetLastError(error::kSuccess);
  return DynamicLibrary(handle, std::move(loaded));
}

std::expected<DynamicLibrary, WinError> DynamicLibrary::LoadFromFolder(const fs::path& folder,
                                                                       std::string_view name) {
  return Open(folder / LinuxLibraryFileName(name), name);
}

std::expected<DynamicLibrary, WinError> DynamicLibrary::LoadFromPath(const fs::path& file) {
  auto library = Open(file.string(), file.filename().string());
  if (library) return library;
  // The loader names the file itself when it cannot map it; a missing file, or
  // a missing library it needs, stays "module not found".
  if (IsPresentNonLibrary(file)) {
    SetLastError(error::kBadExeFormat);
    return std::unexpected(error::kBadExeFormat);
  }
  return library;
}

std::expected<DynamicLibrary, WinError> DynamicLibrary::LoadByName(std::string_view name,
                                                                   const void* anchor) {
  // Without an anchor, the module that holds this function decides the folder.
  if (!anchor) anchor = reinterpret_cast<const void*>(&DynamicLibrary::LoadByName);
  if (auto module = ModuleFileOf(anchor)) {
    // Any failure here, even for a file that exists, falls through to the standard search, whose
    // error text then replaces this one.
    if (auto lib = LoadFromFolder(module->parent_path(), name)) return lib;
  }
  // A bare file name makes the loader use its standard search.
  return Open(LinuxLibraryFileName(name), name);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // Gives up the reference to the old library first; addresses obtained from it may be invalid
    // from here on.
    if (m_handle) ::dlclose(m_handle);
    m_handle = std::exchange(other.m_handle, nullptr);
    m_path = std::move(other.m_path);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (m_handle) ::dlclose(m_handle);
}

// An empty handle and a failed lookup look the same to the caller: null, with kProcNotFound as the
// last error.
void* DynamicLibrary::Symbol(const char* name) const {
  void* address = m_handle ? ::dlsym(m_handle, name) : nullptr;
  SetLastError(address ? error::kSuccess : error::kProcNotFound);
  return address;
}

// The caller takes over the handle and the destructor no longer closes it. Later Symbol calls on
// this object return null, while m_path stays.
void* DynamicLibrary::Release() {
  return std::exchange(m_handle, nullptr);
}

}  // namespace pexa::win
