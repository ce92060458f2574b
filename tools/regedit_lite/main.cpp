// regedit-lite: imports and exports the stand-in registry hives as JSON, so
// users and tests can set up values before a program reads them.
//
//   regedit-lite export [HKCU|HKLM] [-o FILE]
//   regedit-lite import FILE|- [--replace]
//
// The document is an object keyed by root name ("HKEY_CURRENT_USER",
// "HKEY_LOCAL_MACHINE"; "HKCU" and "HKLM" are accepted on import), each holding
// one hive in the form registry.h describes. Import merges into the hives it
// names (or replaces them with --replace); each hive is written atomically.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/registry.h"
#include "pexa/win/state_folder.h"

namespace {

using pexa::win::RegRoot;
using json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: regedit-lite export [HKCU|HKLM] [-o FILE]\n"
    "       regedit-lite import FILE|- [--replace]\n"
    "The hives live in the stand-in state folder (PEXA_STANDIN_ROOT).\n";

int Usage() {
  std::cerr << kUsage;
  return 2;
}

int Fail(const std::string& message) {
  std::cerr << "regedit-lite: " << message << "\n";
  return 1;
}

int Export(const std::vector<std::string_view>& args) {
  std::vector<RegRoot> roots;
  std::optional<std::string> output;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      output = std::string(args[++i]);
    } else if (auto root = pexa::win::ParseRegRoot(args[i]); root && roots.empty()) {
      roots.push_back(*root);
    } else {
      return Usage();
    }
  }
  if (roots.empty()) roots = {RegRoot::CurrentUser, RegRoot::LocalMachine};
  json doc = json::object();
  for (RegRoot root : roots) {
    auto hive = pexa::win::ExportHive(root);
    if (!hive)
      return Fail("cannot read " + std::string(pexa::win::RegRootName(root)) + ": " +
                  pexa::win::SystemMessage(hive.error()));
    doc[std::string(pexa::win::RegRootName(root))] = json::parse(*hive);
  }
  std::string text = doc.dump(2) + "\n";
  if (!output) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(*output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return out ? 0 : Fail("cannot write " + *output);
}

int Import(const std::vector<std::string_view>& args) {
  std::optional<std::string> input;
  auto mode = pexa::win::RegImport::Merge;
  for (auto arg : args) {
    if (arg == "--replace") {
      mode = pexa::win::RegImport::Replace;
    } else if (!input) {
      input = std::string(arg);
    } else {
      return Usage();
    }
  }
  if (!input) return Usage();
  std::string text;
  if (*input == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(*input, std::ios::binary);
    if (!in) return Fail("cannot open " + *input);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  json doc;
  try {
    doc = json::parse(text);
  } catch (const std::exception& e) {
    return Fail(std::string("not JSON: ") + e.what());
  }
  if (!doc.is_object()) return Fail("the document must be an object keyed by root name");
  std::vector<std::pair<RegRoot, std::string>> hives;
  for (const auto& [name, hive] : doc.items()) {
    auto root = pexa::win::ParseRegRoot(name);
    if (!root) return Fail("unknown root \"" + name + "\"");
    hives.emplace_back(*root, hive.dump());
  }
  for (const auto& [root, hive] : hives) {
    if (auto done = pexa::win::ImportHive(root, hive, mode); !done) {
      return Fail(std::string(pexa::win::RegRootName(root)) + ": " + done.error());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  std::string_view command = args.front();
  args.erase(args.begin());
  if (command == "export") return Export(args);
  if (command == "import") return Import(args);
  return Usage();
}
