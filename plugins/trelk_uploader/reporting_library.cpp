#include "reporting_library.h"

#include <dlfcn.h>

#include <iostream>

#include "app_monitor_constants.h"
#include "pexa/win/dynamic_library.h"

namespace trelk_uploader {
namespace {

struct LoadedLibrary {
  void* handle = nullptr;
  ReportingEntryPoints entryPoints;
};

LoadedLibrary& State() {
  static LoadedLibrary state;
  return state;
}

// An address inside this plugin, so that the library is looked for beside the plugin
// whichever module loads it.
void Anchor() {}

}  // namespace

void LoadReportingLibraryIfNeeded() {
  LoadedLibrary& state = State();
  if (state.handle != nullptr) return;
  auto library = pexa::win::DynamicLibrary::LoadByName(names::kLibraryDisplayName,
                                                       reinterpret_cast<const void*>(&Anchor));
  if (!library) {
    // The loader keeps the text of its last failure, the final step of the search.
    const char* reason = ::dlerror();
    std::cout << "LoadLibrary " << names::kLibraryDisplayName
              << " error, error=" << (reason ? reason : "unknown") << std::endl;
    return;
  }
  state.entryPoints.init3 =
      library->Function<pexa::reporting::DunlaReporterInit3Fn>(names::kInitSymbol);
  if (state.entryPoints.init3 == nullptr) {
    std::cout << "TRELKTuloPlugin, LoadLibrary " << names::kLibraryDisplayName
              << " error, no found " << names::kInitSymbol << std::endl;
  } else {
    state.entryPoints.send =
        library->Function<pexa::reporting::DunlaReporterSendFn>(names::kSendSymbol);
    if (state.entryPoints.send == nullptr) {
      std::cout << "TRELKTuloPlugin, LoadLibrary " << names::kLibraryDisplayName
                << " error, no found " << names::kSendSymbol << std::endl;
    }
  }
  state.handle = library->Release();
}

const ReportingEntryPoints& ReportingLibrary() { return State().entryPoints; }

}  // namespace trelk_uploader
