// The libraries that are loaded by name export only their entry points: the
// window module's six functions, the UI module's entry point, one
// registration function per plugin and the web view's browser factory. Read
// from each file's dynamic symbol table with nm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

struct Library {
  const char* path;
  std::set<std::string> exports;
};

// The defined dynamic symbols of the file, or nothing when nm fails.
std::optional<std::set<std::string>> definedDynamicSymbols(const std::string& path) {
  const std::string command =
      "nm -D --defined-only --extern-only --format=just-symbols '" + path + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::set<std::string> symbols;
  std::array<char, 4096> line{};
  while (std::fgets(line.data(), line.size(), pipe.get())) {
    std::string symbol(line.data());
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == '\r')) symbol.pop_back();
    if (!symbol.empty()) symbols.insert(symbol);
  }
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return symbols;
}

TEST(ExportedSymbols, EachLibraryLoadedByNameExportsOnlyItsEntryPoints) {
  const Library libraries[] = {
      {WIN_TULO_MODULE_FILE,
       {"AttachCallback", "DestroyTuloModuleWindow", "GetTuloModuleWindowHandle", "InvokeMethod",
        "OpenTuloModuleWindowUTF8", "OpenTuloModuleWindowW"}},
      {APP_MODULE_FILE, {"tulo_main"}},
      {TRELK_UPLOADER_PLUGIN_FILE, {"TrelkUploaderPluginCApiRegisterWithRegistrar"}},
      {PERFWATCH_PLUGIN_FILE, {"PerfwatchPluginCApiRegisterWithRegistrar"}},
      {CLIPBOARD_PLUGIN_FILE, {"ClipboardPlusPluginRegisterWithRegistrar"}},
      {CONNECTIVITY_PLUGIN_FILE, {"ConnectivityPluginRegisterWithRegistrar"}},
      {SCREEN_INFO_PLUGIN_FILE, {"ScreenInfoPluginRegisterWithRegistrar"}},
      {VIDEO_PLAYER_PLUGIN_FILE, {"VexoVideoPlayerPluginRegisterWithRegistrar"}},
      {WEBVIEW_PLUGIN_FILE, {"WebviewWindowsExPluginRegisterWithRegistrar"}},
      {WEBVIEW_BROWSER_MODULE_FILE, {"WebviewWindowsExMakeWebEngineBackend"}},
      {WINDOW_MANAGER_PLUGIN_FILE, {"WindowManagerPluginRegisterWithRegistrar"}},
  };
  for (const auto& library : libraries) {
    SCOPED_TRACE(library.path);
    const auto symbols = definedDynamicSymbols(library.path);
    ASSERT_TRUE(symbols) << "nm could not read the file";
    EXPECT_THAT(*symbols, ::testing::ContainerEq(library.exports));
  }
}

}  // namespace
