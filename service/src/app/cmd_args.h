#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The command line of the program and the kind of update run it asks for.
// Plain values, any thread.
namespace tessel_vuder::app {

struct CmdArgs {
  std::string mode = "service";
  std::string action = "update";
  std::string ver;
  bool debug = false;
  bool mock_app = false;
  std::string uact = "service";
  std::string uenv;
  std::string stage;
  std::string cact;
  std::string capp;

  bool operator==(const CmdArgs&) const = default;
};

// The JSON form: a compact object with the ten members in field order; fails
// when a text is not valid UTF-8.
std::expected<std::string, std::string> cmd_args_json(const CmdArgs& args);
// Reads the JSON form: the members in any order (others skipped), all ten
// exactly once, texts as strings and flags as booleans; or the ten values as
// an array in member order. Only white space may follow the value.
std::expected<CmdArgs, std::string> parse_cmd_args_json(std::string_view text);

// `CmdArgs { mode: "service", action: "update", ... }`.
std::string debug_compact(const CmdArgs& args);
// `CmdArgs {` + one "    name: value," line per field + `}`.
std::string debug_multiline(const CmdArgs& args);

enum class UpdateActionType { Service, IgnoreUAC, AppTrigger, AppElevate };

// Exact comparison; every unknown text is `Service`.
UpdateActionType update_action_from(std::string_view uact);
std::string_view variant_name(UpdateActionType type);

// How the process ends when the command line asks for the usage text or is bad.
struct ParseExit {
  int status = 0;
  std::string out;  // written to standard output
  std::string err;  // written to standard error
};

// Parses the process arguments (argument 0 is the program path).
std::variant<CmdArgs, ParseExit> parse_cmd_args(const std::vector<std::string>& argv);

// Parses, or writes the texts of the early end and ends the process.
CmdArgs parse_cmd_args_or_exit(const std::vector<std::string>& argv);

// The usage text for a program named `program_name`, ending with a line break.
std::string usage_text(std::string_view program_name);

}  // namespace tessel_vuder::app
