/*
 * Looks for the SDK folder relative to the module file or in the uninstall record, loads the SDK
 * from it and reports the outcome. A Run object collects the state of one search: Search feeds it
 * candidates, each attempt records its folder and error code, and InitCaspen turns the result into
 * the initialised flag, the source tag and the media event. A failed search sets no flag, so a
 * later call searches again.
 */
#include "media/caspen_init.h"

#include <exception>
#include <filesystem>
#include <string_view>
#include <vector>

#include "constants.h"
#include "media/caspen_sdk.h"
#include "pexa/win/dynamic_library.h"
#include "pexa/win/last_error.h"
#include "reporting/reporters.h"
#include "util/console.h"
#include "util/monotonic_clock.h"
#include "util/utils.h"

namespace mardel {

namespace {

std::string caspenSource;

// The module path with its last n elements removed (elements split at "/").
std::string Up(const std::string& path, int n) {
  // Up("/a/b/m.node", 2) cuts to "/a/b" and then "/a". A path with too few slashes gives an empty
  // string, which the caller tests for.
  std::string result = path;
  for (int i = 0; i < n; ++i) {
    const auto at = result.find_last_of('/');
    if (at == std::string::npos) return {};
    result.resize(at);
  }
  return result;
}

std::string LastElement(const std::string& path) {
  const auto at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

struct Candidate {
  std::string directory;
  std::string_view tag;
};

// One start-up search: what it tried, and what it ends with.
struct Run {
  std::string message{text::kInitCaspenMessage};
  std::string modulePath;
  std::string lastCandidate;
  bool loaded = false;
  bool tried = false;
  pexa::win::WinError lastCode = pexa::win::error::kFileNotFound;

  bool Try(const Candidate& candidate) {
    lastCandidate = candidate.directory;
    tried = true;
    if (LoadSdk(candidate.directory)) {
      loaded = true;
      caspenSource = candidate.tag;
      return true;
    }
    // Read straight after the failed load, before another system call can replace the code.
    lastCode = pexa::win::GetLastError();
    return false;
  }
};

std::string InstallLocation() {
  // The per-user record wins; the machine-wide one is read only when the first gives nothing.
  std::u16string location =
      ReadRegStringHKCU(text::kUninstallKeyHKCU.data(), text::kInstallLocationValue.data());
  if (location.empty()) {
    location =
        ReadRegStringHKLM(text::kUninstallKeyHKLM.data(), text::kInstallLocationValue.data());
  }
  return ToUtf8(location);
}

void Search(Run& run) {
  // The address of a function in this module identifies the module file, wherever the host process
  // itself lies.
  auto module = pexa::win::ModuleFileOf(reinterpret_cast<const void*>(&InitCaspen));
  if (!module) {
    run.lastCode = pexa::win::GetLastError();
    WriteErr(std::string(text::kModuleHandleError) + std::to_string(run.lastCode));
    return;
  }
  run.modulePath = module->string();
  const std::string& p = run.modulePath;
  const std::string up2 = Up(p, 2);
  // For a module at /w/B/R/m.node, Up(p, 2) is "/w/B", and B is compared with kBuildFolder. On a
  // match the last candidate below is "/w/caspen_lib/lib/win", since Up(p, 3) is "/w".
  const bool development =
      !Up(p, 1).empty() && !up2.empty() && LastElement(up2) == text::kBuildFolder;
  if (development) {
    try {
      if (!run.Try({Up(p, 7) + "/assets/tulo", text::kTagRelativeTulo})) {
        run.Try({Up(p, 8) + "/assets/tulo", text::kTagDevWorkspace});
      }
    } catch (...) {
      // A failure of the first two candidates leaves the third to try.
    }
    if (!run.loaded) run.Try({Up(p, 3) + "/caspen_lib/lib/win", text::kTagDevLib});
    // A development checkout ends here even when nothing loaded, so it does not pick up an
    // installed client's SDK.
    return;
  }
  const std::string location = InstallLocation();
  // With no record, lastCandidate stays empty and lastCode keeps its initial "file not found", and
  // both go into the report.
  if (location.empty()) return;
  run.Try({location + "/" + std::string(text::kInstalledSdkFolder), text::kTagAbsoluteInstall});
}

}  // namespace

const std::string& CaspenSource() {
  return caspenSource;
}

void InitCaspen() {
  if (SdkInitialised()) {
    WriteOut(text::kCaspenAlreadyInited);
    return;
  }
  WriteOut(text::kStartInitCaspen);
  const std::int64_t start = MonotonicNanoseconds();
  Run run;
  // An exception ends the search but not the module's load: its text replaces the default message,
  // and the event below is still sent.
  try {
    Search(run);
  } catch (const std::exception& e) {
    WriteOut(std::string(text::kExceptionPrefix) + e.what());
    run.message = e.what();
  } catch (...) {
    WriteOut(text::kUnknownException);
    run.message = text::kUnknownException;
  }
  if (run.loaded) {
    SetSdkInitialised(true);
    WriteOut(std::string(text::kCaspenInited) + caspenSource);
    SetMediaLocationTag(caspenSource);
  }
  const std::int64_t end = MonotonicNanoseconds();
  // The code of the last failed load; 2 (file not found) when nothing was tried.
  const std::int32_t code = run.loaded ? 0 : static_cast<std::int32_t>(run.lastCode);
  // The duration is in whole milliseconds, so 2,500,000 ns is reported as 2. The two paths are
  // filled in only on failure, where they tell which folder was tried last.
  ReportMediaEvent(std::string(text::kInitCaspenCategory),
                   static_cast<std::int32_t>((end - start) / 1'000'000), run.loaded, run.message,
                   {{"bl1", {run.loaded ? std::string() : run.modulePath}},
                    {"bl2", {run.loaded ? std::string() : run.lastCandidate}},
                    {"c2", {code}}});
  WriteOut(std::string(text::kEndInitCaspen) + run.lastCandidate + " " + (run.loaded ? "1" : "0") +
           " " + std::to_string(code));
}

}  // namespace mardel
