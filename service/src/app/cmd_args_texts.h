/*
 * Holds the fixed wording that the command-line parser prints or compares arguments with. The
 * parser fills the `{}` placeholders at run time, so their number and order must match the
 * arguments passed there. The usage text is put together from a prefix, the program name, a
 * synopsis and the body lines, each body line getting its line break when it is appended.
 */
#pragma once

#include <array>
#include <string_view>

// Texts of the command line as users see them: the usage text (the program's
// file name goes between the two halves of its first line) and the error texts.
namespace tessel_vuder::app::cmd_args_texts {

inline constexpr std::string_view kUsagePrefix = "Usage: ";
// Starts with a space because the program name is placed directly before it, as in `Usage:
// tessel_vuder [--mode <mode>]`.
inline constexpr std::string_view kUsageSynopsis =
    " [--mode <mode>] [-a <action>] [-v <ver>] [-d] [-m] [-u <uact>] [--uenv <uenv>] [-s <stage>] "
    "[--cact <cact>] [--capp <capp>]";

// Lines 2 to 18 of the usage text.
// clang-format off
inline constexpr std::array<std::string_view, 17> kUsageBody = {
    "",
    "Simple program to greet a person",
    "",
    "Options:",
    "  --mode            启动模式， 服务/普通模块（通过 action 指定）",
    "  -a, --action      调用哪个模块：update（更新） | callapp（唤端）",
    "  -v, --ver         当前应用版本，由安装程序创建时拼装",
    "  -d, --debug       调试用，可跳过服务注册相关的逻辑",
    "  -m, --mock-app    是否模拟主应用打开 -m",
    "  -u, --uact        定义updater run 的方式; 可以",
    "                    UpdateActionType::from(uact) 使用转为枚举",
    "  --uenv            指定环境，支持 pre | prod，默认 prod， 可通过环境变量 TESSEL_VUDER_UENV 覆盖",
    "  -s, --stage       update-stage 主应用提权场景使用，此时在 stage 及之前的事件不要发送，默认不要传；",
    "  --cact            定义caller run 的方式; action=callapp 时生效 支持 reboot(重启后安装) |",
    "                    cold(调用指定应用)",
    "  --capp            运行的 app_path, action=callapp & cact=cold 时生效",
    "  --help            display usage information",
};
// clang-format on

inline constexpr std::string_view kHelpWord = "help";
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kEndOfOptions = "--";

inline constexpr std::string_view kUnrecognized = "Unrecognized argument: {}\n";
inline constexpr std::string_view kNoValue = "No value provided for option '{}'.\n";
// Takes the option as typed, then the rejected value: `-a update --action callapp` names
// `--action` and `callapp`.
inline constexpr std::string_view kDuplicate =
    "Error parsing option '{}' with value '{}': duplicate values provided\n";
// Has no line break of its own; the parser adds one before the kRunHelp line.
inline constexpr std::string_view kTrailingAfterHelp =
    "Trailing arguments are not allowed after `help`.";
inline constexpr std::string_view kRunHelp = "Run {} --help for more information.\n";
inline constexpr std::string_view kInvalidUtf8 = "Invalid utf8: {}\n";
inline constexpr std::string_view kNoProgramName = "No program name, argv is empty\n";

}  // namespace tessel_vuder::app::cmd_args_texts
