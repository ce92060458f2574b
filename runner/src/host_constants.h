#pragma once

// Names this module shares with the UI module and the plugins.

namespace win_tulo_module {

inline constexpr char kMethodChannelName[] = "node2uvo";
inline constexpr char kUnknownCppError[] = "unknown_cpp_error";

// Project folder layout.
inline constexpr char kAssetFolder[] = "/tulo_assets";
inline constexpr char kIcuDataFile[] = "/icudtl.dat";
inline constexpr char kUiModuleFile[] = "/app.so";

inline constexpr char kWindowClassName[] = "TULO_RUNNER_WIN32_WINDOW";

}  // namespace win_tulo_module
