/*
 * Turns the argument list into CmdArgs, and CmdArgs into JSON and debug texts and back from JSON.
 * One table, kFields, ties each member to its name and options, and the parser, both JSON
 * directions and both debug forms walk it, so they agree on names and order. parse_cmd_args() has
 * no side effects and reports an early end as a ParseExit; parse_cmd_args_or_exit() is the step
 * that writes those texts and ends the process.
 */
#include "app/cmd_args.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/cmd_args_texts.h"
#include "updater/ipc/strict_json.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/utf8.h"

namespace tessel_vuder::app {
namespace texts = cmd_args_texts;
namespace {

using TextField = std::string CmdArgs::*;
using FlagField = bool CmdArgs::*;

// The fields of `CmdArgs` in declaration order, with their option names.
struct Field {
  std::string_view name;
  std::string_view short_option;  // empty when there is none
  std::string_view long_option;
  // The alternative held also tells the kind of option: a TextField consumes the next argument as
  // its value, a FlagField takes none.
  std::variant<TextField, FlagField> member;
};

// Row order is the order of the JSON members and of the debug texts. A member of CmdArgs without a
// row here can be neither parsed nor written out.
const Field kFields[] = {
    {"mode", "", "--mode", &CmdArgs::mode},
    {"action", "-a", "--action", &CmdArgs::action},
    {"ver", "-v", "--ver", &CmdArgs::ver},
    {"debug", "-d", "--debug", &CmdArgs::debug},
    {"mock_app", "-m", "--mock-app", &CmdArgs::mock_app},
    {"uact", "-u", "--uact", &CmdArgs::uact},
    {"uenv", "", "--uenv", &CmdArgs::uenv},
    {"stage", "-s", "--stage", &CmdArgs::stage},
    {"cact", "", "--cact", &CmdArgs::cact},
    {"capp", "", "--capp", &CmdArgs::capp},
};

const Field* find_option(std::string_view arg) {
  for (const auto& f : kFields) {
    // Whole arguments are compared, so `--mode=normal` and the joined form `-da` match no row. The
    // check for an empty short option keeps an empty argument from matching rows without one.
    if (arg == f.long_option || (!f.short_option.empty() && arg == f.short_option)) return &f;
  }
  return nullptr;
}

std::string field_value(const CmdArgs& args, const Field& f) {
  if (auto* text = std::get_if<TextField>(&f.member)) return utils::debug_str(args.**text);
  return std::string(utils::debug_bool(args.*std::get<FlagField>(f.member)));
}

struct ActionRow {
  std::string_view text;
  UpdateActionType type;
  std::string_view name;
};

// Read in both directions: by text in update_action_from(), by type in variant_name(). The
// comparison is case-sensitive, so `App-Elevate` finds no row and falls back to Service.
constexpr ActionRow kActions[] = {
    {"service", UpdateActionType::Service, "Service"},
    {"ignore-uac", UpdateActionType::IgnoreUAC, "IgnoreUAC"},
    {"app-trigger", UpdateActionType::AppTrigger, "AppTrigger"},
    {"app-elevate", UpdateActionType::AppElevate, "AppElevate"},
};

ParseExit failure(std::string_view program, std::string message) {
  // fmt::runtime skips the compile-time check, so the text's placeholders must fit the one
  // argument, the program name.
  return {1, "", message + "\n" + fmt::format(fmt::runtime(texts::kRunHelp), program)};
}

}  // namespace

std::expected<std::string, std::string> cmd_args_json(const CmdArgs& args) {
  // ordered_json keeps insertion order; the plain json type would sort the members by name.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& f : kFields) {
    if (auto* text = std::get_if<TextField>(&f.member)) {
      j[std::string(f.name)] = args.**text;
    } else {
      j[std::string(f.name)] = args.*std::get<FlagField>(f.member);
    }
  }
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));  // a text that is not valid UTF-8
  }
}

std::expected<CmdArgs, std::string> parse_cmd_args_json(std::string_view text) {
  namespace strict_json = updater::ipc::strict_json;
  // Built from kFields row by row, so index i means the same field in both lists; the loop below
  // relies on that when it picks the type for std::get.
  static const std::vector<strict_json::Field> kJsonFields = [] {
    std::vector<strict_json::Field> fields;
    for (const auto& f : kFields) {
      fields.push_back({f.name, std::holds_alternative<TextField>(f.member)
                                    ? strict_json::Kind::String
                                    : strict_json::Kind::Bool});
    }
    return fields;
  }();
  auto values = strict_json::read(text, "struct CmdArgs", kJsonFields);
  if (!values) return std::unexpected(values.error());
  CmdArgs args;
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (auto* text_field = std::get_if<TextField>(&kFields[i].member)) {
      args.** text_field = std::get<std::string>((*values)[i]);
    } else {
      args.*std::get<FlagField>(kFields[i].member) = std::get<bool>((*values)[i]);
    }
  }
  return args;
}

std::string debug_compact(const CmdArgs& args) {
  std::string out = "CmdArgs { ";
  bool first = true;
  for (const auto& f : kFields) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: {}", f.name, field_value(args, f));
  }
  out += " }";
  return out;
}

std::string debug_multiline(const CmdArgs& args) {
  std::string out = "CmdArgs {\n";
  for (const auto& f : kFields) out += fmt::format("    {}: {},\n", f.name, field_value(args, f));
  out += "}";
  return out;
}

UpdateActionType update_action_from(std::string_view uact) {
  for (const auto& row : kActions) {
    if (row.text == uact) return row.type;
  }
  return UpdateActionType::Service;
}

std::string_view variant_name(UpdateActionType type) {
  for (const auto& row : kActions) {
    if (row.type == type) return row.name;
  }
  return "Service";
}

std::string usage_text(std::string_view program_name) {
  std::string out = std::string(texts::kUsagePrefix) + std::string(program_name) +
                    std::string(texts::kUsageSynopsis) + "\n";
  for (std::string_view line : texts::kUsageBody) {
    out += line;
    out += '\n';
  }
  return out;
}

std::variant<CmdArgs, ParseExit> parse_cmd_args(const std::vector<std::string>& argv) {
  // Comes before everything else, so an ill-formed argument is reported even next to `--help`. The
  // program path is checked too, and to_lossy makes the argument printable in the message.
  for (const auto& arg : argv) {
    if (!utils::utf8::is_valid(arg)) {
      return ParseExit{1, "",
                       fmt::format(fmt::runtime(texts::kInvalidUtf8), utils::utf8::to_lossy(arg))};
    }
  }
  if (argv.empty()) return ParseExit{1, "", std::string(texts::kNoProgramName)};

  const std::string program = std::filesystem::path(argv[0]).filename().string();
  CmdArgs args;
  // The views point at the names in kFields, which live as long as the program.
  std::set<std::string_view> given;  // names of the text fields given so far
  bool help = false;
  bool options_ended = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Help is acted on only after the loop, so that anything behind it can be refused: `--help -d`
    // ends with status 1, while `-d --help` prints the usage text.
    if (help) return failure(program, std::string(texts::kTrailingAfterHelp));
    if (!options_ended && (arg == texts::kHelpOption || arg == texts::kHelpWord)) {
      help = true;
      continue;
    }
    // After `--` this branch is skipped, and since no positional arguments exist, whatever follows
    // is refused, even `-d` or `--help`.
    if (!options_ended && arg.starts_with('-')) {
      if (arg == texts::kEndOfOptions) {
        options_ended = true;
        continue;
      }
      const Field* field = find_option(arg);
      if (!field) return failure(program, fmt::format(fmt::runtime(texts::kUnrecognized), arg));
      if (auto* flag = std::get_if<FlagField>(&field->member)) {
        // `flag` points at a pointer to member, so one star dereferences it and `.*` applies the
        // result. Repeating a flag is harmless, unlike repeating a text option.
        args.** flag = true;
        continue;
      }
      if (i + 1 >= argv.size())
        return failure(program, fmt::format(fmt::runtime(texts::kNoValue), arg));
      // The next argument is taken whatever it looks like: `-a -d` sets action to `-d` and leaves
      // debug off, and `-a help` does not ask for help.
      const std::string& value = argv[++i];
      // Keyed by field name, not by spelling, so `-a update --action callapp` counts as a
      // duplicate. The defaults in CmdArgs are not in the set, so a first value replaces them
      // freely.
      if (!given.insert(field->name).second) {
        return failure(program, fmt::format(fmt::runtime(texts::kDuplicate), arg, value));
      }
      args.*std::get<TextField>(field->member) = value;
      continue;
    }
    // No positional arguments are taken.
    return failure(program, fmt::format(fmt::runtime(texts::kUnrecognized), arg));
  }
  if (help) return ParseExit{0, usage_text(program) + "\n", ""};
  return args;
}

CmdArgs parse_cmd_args_or_exit(const std::vector<std::string>& argv) {
  auto outcome = parse_cmd_args(argv);
  if (auto* args = std::get_if<CmdArgs>(&outcome)) return std::move(*args);
  const auto& exit = std::get<ParseExit>(outcome);
  if (!exit.out.empty()) utils::console::print_raw(exit.out);
  if (!exit.err.empty()) utils::console::print_err(exit.err);
  // Every text was written straight to its descriptor; nothing is left to flush.
  std::_Exit(exit.status);
}

}  // namespace tessel_vuder::app
