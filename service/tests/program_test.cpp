// The program as a process: command line, start-up lines, modes, uenv and the
// service log, run through the harness in a private sandbox each.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "service_harness.h"

namespace tessel_vuder::testing {
namespace {

namespace fs = std::filesystem;

// clang-format off
const std::string kUsage =
    "Usage: tessel_vuder [--mode <mode>] [-a <action>] [-v <ver>] [-d] [-m] [-u <uact>] [--uenv <uenv>] [-s <stage>] "
    "[--cact <cact>] [--capp <capp>]\n"
    "\n"
    "Simple program to greet a person\n"
    "\n"
    "Options:\n"
    "  --mode            启动模式， 服务/普通模块（通过 action 指定）\n"
    "  -a, --action      调用哪个模块：update（更新） | callapp（唤端）\n"
    "  -v, --ver         当前应用版本，由安装程序创建时拼装\n"
    "  -d, --debug       调试用，可跳过服务注册相关的逻辑\n"
    "  -m, --mock-app    是否模拟主应用打开 -m\n"
    "  -u, --uact        定义updater run 的方式; 可以\n"
    "                    UpdateActionType::from(uact) 使用转为枚举\n"
    "  --uenv            指定环境，支持 pre | prod，默认 prod， 可通过环境变量 TESSEL_VUDER_UENV 覆盖\n"
    "  -s, --stage       update-stage 主应用提权场景使用，此时在 stage 及之前的事件不要发送，默认不要传；\n"
    "  --cact            定义caller run 的方式; action=callapp 时生效 支持 reboot(重启后安装) |\n"
    "                    cold(调用指定应用)\n"
    "  --capp            运行的 app_path, action=callapp & cact=cold 时生效\n"
    "  --help            display usage information\n";
// clang-format on

const std::string kRunHelp = "Run tessel_vuder --help for more information.\n";
// Ends without a newline, unlike kRunHelp. Tests compare the whole of stderr with it, so a line
// break added on either side shows up as a failure.
const std::string kModeError = "Error: \"tessel vuder run mode is not in service or normal\"\n";

// Matches one complete record head line. Groups 1 to 3 are year, month and day, group 4 is the
// process number and group 5 the level; tests below read the first four by index, so a new
// capturing group must go after them. The space after the module's bracket is required, while the
// message may be empty, which lets the separating record at start-up match too. The static builds
// the regex once.
const std::regex& log_line_re() {
  static const std::regex re(
      R"(\[(\d{4})-(\d\d)-(\d\d) \d\d:\d\d:\d\d\.\d{3} (\d+) (ERROR|WARN|INFO|DEBUG|TRACE)\]\[tessel_vuder(::[a-z0-9_]+)*\] .*)");
  return re;
}

// The lines of a text that are log records (their first line).
std::vector<std::string> record_lines(const std::string& text) {
  // Continuation lines of a multi-line record do not match and are dropped, so the size of the
  // result counts records, not lines. Plain console lines such as "[app] init !! ori_args" are
  // dropped as well, which makes the same filter usable on stdout and on the log file.
  std::vector<std::string> out;
  for (const auto& line : split_lines(text)) {
    if (std::regex_match(line, log_line_re())) out.push_back(line);
  }
  return out;
}

// The last record of the main thread's story: the pipe reader, which runs on
// a thread of its own from start-up on, may log after it.
std::string last_main_record(const std::vector<std::string>& records) {
  // Walks backwards and skips the records of the ipc module, whose position relative to the main
  // thread's last record depends on thread timing.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->find("][tessel_vuder::updater::ipc] ") == std::string::npos) return *it;
  }
  // With no main record the result is an empty string, so a caller's ends_with check fails as an
  // ordinary expectation.
  return {};
}

// Searches the text as a whole and not line by line, so a part may contain line breaks; callers
// use this to pin the end of a line with "\n".
bool has_line_containing(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The value of one field in the multi-line CmdArgs form that start-up prints.
std::string printed_field(const std::string& out, const std::string& field) {
  // The search for the key begins at this head and not behind it, because the head's final newline
  // is also the newline that opens the first field's key. The newline and four spaces in front of
  // the name keep a field from matching inside another one's name or value.
  const auto start = out.find("[app] init ThreadId(1) !! cmdArgs CmdArgs {\n");
  if (start == std::string::npos) return "<no CmdArgs line>";
  const std::string key = "\n    " + field + ": ";
  const auto at = out.find(key, start);
  if (at == std::string::npos) return "<no field>";
  // The value runs up to the comma that ends its line and keeps its quotes: the line `    mode:
  // "service",` gives `"service"` with the quotes, while a flag gives a bare true or false. The
  // two error texts above can equal no expected value, so a missing field fails with a readable
  // message.
  const auto value_start = at + key.size();
  return out.substr(value_start, out.find(",\n", value_start) - value_start);
}

TEST(ProgramTest, HelpPrintsTheUsageAfterTheStartUpLinesAndLogsThemFirst) {
  Sandbox box;
  const RunResult r = box.run({"--help"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[app] init !! ori_args [\"/opt/pexa/tessel_vuder\", \"--help\"]");
  // kUsage already ends in a newline, so the output must close with one empty line after the
  // usage.
  EXPECT_TRUE(r.out.ends_with("\n" + kUsage + "\n")) << r.out;

  const std::string log = box.log_text();
  const auto records = record_lines(log);
  // Help stops the program before a CmdArgs exists, which leaves just the separating record and
  // the "main run" record.
  ASSERT_EQ(records.size(), 2u) << log;
  EXPECT_TRUE(records[0].ends_with(" INFO][tessel_vuder] ")) << records[0];
  EXPECT_TRUE(records[1].ends_with(" INFO][tessel_vuder] main run. temp_dir：[\"" +
                                   box.tmp_dir().string() + "\"]"));
  // Looks at the raw text because record_lines shows no more than the first line of the separating
  // record. The next record has to begin right after three line breaks.
  EXPECT_NE(log.find("][tessel_vuder] \n\n\n["), std::string::npos) << "the separating record";
}

// One command line and what it must lead to. Whether fields is empty selects the checks: empty
// means that parsing stopped before a CmdArgs was made, through help or an error. A row may have
// both fields and status 1 when parsing succeeds but the mode is then rejected.
struct CommandLineRow {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::vector<std::pair<std::string, std::string>> fields;  // expected CmdArgs fields when parsed
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

// Compares stderr in full, so a row with an empty err also proves that nothing was written there.
TEST_P(CommandLineTest, EndsWithItsTextsAndStatus) {
  const CommandLineRow& row = GetParam();
  Sandbox box;
  const RunResult r = box.run(row.args);
  EXPECT_EQ(r.exit_status, row.status);
  EXPECT_EQ(r.err, row.err);
  for (const auto& [field, value] : row.fields)
    EXPECT_EQ(printed_field(r.out, field), value) << field;
  if (row.fields.empty()) {
    // No CmdArgs was made, and the parse wrote no record of its own.
    EXPECT_FALSE(has_line_containing(r.out, "[app] init ThreadId("));
    // Status 0 without fields is the case where help was asked for, and the usage must then be the
    // last thing on stdout. Error rows have their text on stderr instead.
    if (row.status == 0) {
      EXPECT_TRUE(r.out.ends_with(kUsage + "\n"));
    }
    EXPECT_EQ(record_lines(box.log_text()).size(), 2u) << box.log_text();
  }
}

// The literal is split because a hex escape takes all hex digits that follow it: unsplit,
// "\xffdate" would be read as the escape \xffda, which does not fit in a char. The expected
// message for this row is split for the same reason; there the bad byte has become U+FFFD, the
// bytes EF BF BD.
const std::string kBadUtf8 =
    "up\xff"
    "date";

// The rows fix how words are consumed. An option that needs a value takes the next word whatever
// it looks like: "--mode --action" sets mode to "--action", leaves action at its default "update"
// and fails later at the mode check, with the fields already printed. A repeated flag is accepted,
// but a repeated value option is an error even when its short and long names are mixed. Each row's
// name becomes part of the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineTest,
    ::testing::Values(
        CommandLineRow{"Defaults",
                       {},
                       0,
                       "",
                       {{"mode", "\"service\""},
                        {"action", "\"update\""},
                        {"ver", "\"\""},
                        {"debug", "false"},
                        {"mock_app", "false"},
                        {"uact", "\"service\""},
                        {"uenv", "\"prod\""},
                        {"stage", "\"\""},
                        {"cact", "\"\""},
                        {"capp", "\"\""}}},
        CommandLineRow{"ModeLast",
                       {"-d", "--mode"},
                       1,
                       "No value provided for option '--mode'.\n\n" + kRunHelp,
                       {}},
        CommandLineRow{"ModeTakesNextOption",
                       {"--mode", "--action"},
                       1,
                       kModeError,
                       {{"mode", "\"--action\""}, {"action", "\"update\""}}},
        CommandLineRow{
            "DuplicateByOtherName",
            {"-a", "update", "--action", "callapp"},
            1,
            "Error parsing option '--action' with value 'callapp': duplicate values provided\n\n" +
                kRunHelp,
            {}},
        CommandLineRow{"FlagTwice", {"-d", "-d"}, 0, "", {{"debug", "true"}}},
        CommandLineRow{"HelpWordAfterOptions", {"--mode", "normal", "-m", "help"}, 0, "", {}},
        CommandLineRow{"HelpOptionAfterOptions", {"-a", "callapp", "--help"}, 0, "", {}},
        CommandLineRow{"HelpThenFlag",
                       {"--help", "-d"},
                       1,
                       "Trailing arguments are not allowed after `help`.\n" + kRunHelp,
                       {}},
        CommandLineRow{"UnknownBeforeHelp",
                       {"--verbose", "--help"},
                       1,
                       "Unrecognized argument: --verbose\n\n" + kRunHelp,
                       {}},
        CommandLineRow{
            "BareWord", {"update"}, 1, "Unrecognized argument: update\n\n" + kRunHelp, {}},
        CommandLineRow{
            "JoinedShortFlags", {"-dm"}, 1, "Unrecognized argument: -dm\n\n" + kRunHelp, {}},
        CommandLineRow{"OptionWithEquals",
                       {"--mode=normal"},
                       1,
                       "Unrecognized argument: --mode=normal\n\n" + kRunHelp,
                       {}},
        CommandLineRow{"AfterEndOfOptions",
                       {"-d", "--", "--help"},
                       1,
                       "Unrecognized argument: --help\n\n" + kRunHelp,
                       {}},
        CommandLineRow{"InvalidUtf8",
                       {"-a", kBadUtf8},
                       1,
                       "Invalid utf8: up\xEF\xBF\xBD"
                       "date\n",
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramTest, RunModeIsComparedExactly) {
  // Both words differ from an accepted mode in letter case alone.
  for (const char* mode : {"Service", "NORMAL"}) {
    SCOPED_TRACE(mode);
    Sandbox box;
    const RunResult r = box.run({"--mode", mode, "-a", "other"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, kModeError);
    // A rejected mode leaves before the closing record is written, but after the start record with
    // the arguments, which the next check needs to find.
    EXPECT_FALSE(has_line_containing(box.log_text(), "process really over"));
    EXPECT_TRUE(has_line_containing(box.log_text(),
                                    "start tessel vuder with command args=CmdArgs { mode: \""));
  }
}

TEST(ProgramTest, NormalModeRunsItsActionPrintsItsTimingAndEnds) {
  for (const char* action : {"other", "update", "callapp"}) {
    SCOPED_TRACE(action);
    Sandbox box;
    // Fixes the elevation and admin answers, so that the is_admin and is_elevated values expected
    // in the log below do not depend on the account that runs the tests.
    box.write_hooks({{"elevated", false}, {"admin", false}, {"time_scale", 0.01}});
    const RunResult r = box.run({"--mode", "normal", "-a", action});
    // An update run ends with its ending's number: no client is installed here.
    EXPECT_EQ(r.exit_status, std::string_view(action) == "update" ? 105 : 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timed_out) << "normal mode ends by itself";
    const auto lines = split_lines(r.out);
    // The pattern has to match a whole line, including the space after "ms". Brackets are escaped,
    // and the duration is left open because it changes from run to run.
    const std::regex timing("\\[main\\] start run \"" + std::string(action) +
                            "\" by mode! done!! used: \\d+ms ");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const auto& l) { return std::regex_match(l, timing); }),
              1)
        << r.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sorn ok ddd"), lines.end());
    const std::string log = box.log_text();
    // The start record prints the arguments on one line, so it can be compared in full, defaults
    // included. The [app] record checked next prints them over several lines and closes with the
    // "}, is_elevated=" line.
    EXPECT_TRUE(has_line_containing(
        log,
        "INFO][tessel_vuder] start tessel vuder with command args=CmdArgs { mode: \"normal\", "
        "action: \"" +
            std::string(action) +
            "\", ver: \"\", debug: false, mock_app: false, uact: \"service\", uenv: \"prod\", "
            "stage: \"\", cact: \"\", capp: \"\" }, is_admin=false, is_elevated=false, "
            "can_elevated=false\n"));
    EXPECT_TRUE(has_line_containing(
        log, "INFO][tessel_vuder::app] [app] init ThreadId(1) !! cmdArgs CmdArgs {\n"));
    EXPECT_TRUE(has_line_containing(log, "}, is_elevated=false app_running=false\n"));
    const auto records = record_lines(log);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(last_main_record(records).ends_with(" INFO][tessel_vuder] process really over"));
  }
}

// No --mode is given, so this runs the default mode "service", and that mode too must come to an
// end with status 0 and the closing record.
TEST(ProgramTest, ServiceModeEndsNormally) {
  Sandbox box;
  const RunResult r = box.run({"-a", "update"});
  EXPECT_EQ(r.exit_status, 0);
  const auto records = record_lines(box.log_text());
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(last_main_record(records).ends_with(" INFO][tessel_vuder] process really over"));
}

// A command line, an environment and a build, with the uenv that must come out of them. The
// expected value is written without quotes; the test adds those that the printed form has.
struct UenvRow {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  Build build;
  std::string uenv;
};

class UenvTest : public ::testing::TestWithParam<UenvRow> {};

// Reads the resolved value from the CmdArgs that start-up prints, so the rows check what the
// program works with and not what was typed.
TEST_P(UenvTest, ResolvesAtStartUp) {
  const UenvRow& row = GetParam();
  Sandbox box;
  RunOptions options;
  options.args = row.args;
  options.env = row.env;
  options.build = row.build;
  const RunResult r = box.run(options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(printed_field(r.out, "uenv"), "\"" + row.uenv + "\"");
}

// The order the rows pin down: a non-empty --uenv wins, then TESSEL_VUDER_UENV, then "pre" for a
// development run of the test build, then "prod". The variable's value is taken as it is, so "x"
// stays "x". Set but empty still counts as set and gives an empty uenv even with the development
// marker present, whereas a value that is not UTF-8 counts as unset. An empty development marker
// has no effect.
INSTANTIATE_TEST_SUITE_P(
    Rows, UenvTest,
    ::testing::Values(
        UenvRow{
            "GivenStays", {"--uenv", "pre"}, {{"TESSEL_VUDER_UENV", "x"}}, Build::Testable, "pre"},
        UenvRow{"GivenEmptyTakesEnv",
                {"--uenv", ""},
                {{"TESSEL_VUDER_UENV", "x"}},
                Build::Testable,
                "x"},
        UenvRow{"EnvEmptyStaysEmpty",
                {},
                {{"TESSEL_VUDER_UENV", ""}, {"TESSEL_VUDER_DEV", "1"}},
                Build::Testable,
                ""},
        UenvRow{
            "EnvInvalidUtf8IsUnset", {}, {{"TESSEL_VUDER_UENV", "\xff"}}, Build::Testable, "prod"},
        UenvRow{
            "DevRunGivesPre", {"--uenv", ""}, {{"TESSEL_VUDER_DEV", "1"}}, Build::Testable, "pre"},
        UenvRow{
            "EmptyDevMarkerIsNoDevRun", {}, {{"TESSEL_VUDER_DEV", ""}}, Build::Testable, "prod"},
        UenvRow{"ShippedHasNoDevRun", {}, {{"TESSEL_VUDER_DEV", "1"}}, Build::Shipped, "prod"},
        UenvRow{"ShippedTakesEnv", {}, {{"TESSEL_VUDER_UENV", "pre"}}, Build::Shipped, "pre"},
        UenvRow{"Default", {}, {}, Build::Testable, "prod"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceLogTest, ConsoleAndFileCarryTheSameRecords) {
  Sandbox box;
  const RunResult r = box.run({"--mode", "normal", "-a", "other"});
  ASSERT_EQ(r.exit_status, 0);
  const auto files = box.log_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string log = read_file(files[0]);
  const auto file_records = record_lines(log);
  // Compares head lines alone, in order. The loop further down compares the complete records with
  // their continuation lines.
  EXPECT_EQ(file_records, record_lines(r.out));
  ASSERT_GE(file_records.size(), 5u);

  // The file is a sequence of whole records, each of which the console shows
  // unchanged; lines that are no record head belong to the two multi-line ones.
  const std::regex head(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ [A-Z]+\]\[)");
  std::vector<std::size_t> starts;
  // The head pattern is not anchored, so it could also match in the middle of a message. A match
  // counts as a record start when it stands at the beginning of the file or right after a newline.
  for (auto it = std::sregex_iterator(log.begin(), log.end(), head); it != std::sregex_iterator();
       ++it) {
    if (it->position() == 0 || log[it->position() - 1] == '\n') starts.push_back(it->position());
  }
  // The two ways of finding records must agree before the slices are used, and a first start at 0
  // shows that no text stands in front of the first record.
  ASSERT_EQ(starts.size(), file_records.size());
  ASSERT_EQ(starts.front(), 0u);
  // The file size serves as an end mark, so the last record is cut like the others: starts 0 and
  // 80 in a file of 200 bytes become 0, 80, 200 and give the slices 0 to 80 and 80 to 200.
  starts.push_back(log.size());
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::string record = log.substr(starts[i], starts[i + 1] - starts[i]);
    EXPECT_NE(r.out.find(record), std::string::npos) << record;
    for (const auto& line : split_lines(record)) {
      // A line that is no record head may be empty (the separating record), indented by four
      // spaces (the CmdArgs fields) or the closing line of the CmdArgs record. Any new multi-line
      // record needs its form added here.
      EXPECT_TRUE(std::regex_match(line, log_line_re()) || line.empty() ||
                  line.starts_with("    ") || line.starts_with("}, is_elevated="))
          << line;
    }
  }

  // The match refers into the matched string and does not copy it, so that string has to outlive
  // its use; file_records does.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(file_records[0], m, log_line_re()));
  // The name carries the local date of the first record and a fixed time part: a record of
  // 2031-02-03 belongs in "tessel_vuder-20310203_000000.log".
  EXPECT_EQ(files[0].filename().string(),
            "tessel_vuder-" + m[1].str() + m[2].str() + m[3].str() + "_000000.log");
  // Copied into a string of its own because the loop reuses m for each record.
  const std::string pid = m[4];
  for (const auto& record : file_records) {
    ASSERT_TRUE(std::regex_match(record, m, log_line_re()));
    EXPECT_EQ(m[4].str(), pid);
  }
  EXPECT_TRUE(log.ends_with("process really over\n"));
  EXPECT_EQ(log.find('\r'), std::string::npos);
  // The log file must be 0600, and the two folders below 0700. Masking with perms::all leaves the
  // set-id and sticky bits out of the comparison.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& dir : {box.program_tmp_dir(), box.log_dir()}) {
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  }
}

TEST(ServiceLogTest, LevelComesFromTheEnvironment) {
  // The rows with true keep INFO records. "off" does not silence the log, and " warn " with spaces
  // around it does not act like "warn". "error" and "ERROR" have the same effect, so upper case is
  // accepted there.
  const struct {
    std::optional<std::string> setting;
    bool info_written;
  } rows[] = {{std::nullopt, true}, {"off", true},   {" warn ", true}, {"Debug", true},
              {"DEBUG", true},      {"warn", false}, {"error", false}, {"ERROR", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting.value_or("unset"));
    Sandbox box;
    // An elevated process with a stored device id: start-up then has nothing
    // to complain about, whoever runs the tests, but the missing reporting
    // library.
    box.write_hooks({{"elevated", true}, {"admin", true}});
    box.seed_registry_string(pexa::win::RegRoot::LocalMachine,
                             u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service", u"zarn",
                             u"0f6e1d2c-3b4a-4596-8877-665544332211");
    RunOptions options;
    options.args = {"--mode", "normal", "-a", "other"};
    if (row.setting) options.env = {{"TESSEL_VUDER_LOG_LEVEL", *row.setting}};
    const RunResult r = box.run(options);
    EXPECT_EQ(r.exit_status, 0);
    const std::string log = box.log_text();
    // The separating record comes at the start and "process really over" at the end, so the pair
    // shows that the level holds for the whole run.
    EXPECT_EQ(has_line_containing(log, " INFO][tessel_vuder] \n\n\n"), row.info_written);
    EXPECT_EQ(has_line_containing(log, "process really over"), row.info_written);
    if (!row.info_written) {
      // Once INFO is filtered out, the failed load of the reporting library is the one message
      // allowed to remain, at "warn" as well as at "error". A new warning during start-up would
      // break this test.
      for (const auto& line : split_lines(log))
        EXPECT_TRUE(
            line.ends_with(" ERROR][tessel_vuder::utils::trelk::core] error when load trelk dll"))
            << line;
    }
  }
}

TEST(ServiceLogTest, RunsOnDifferentLocalDaysWriteFilesDifferingOnlyInTheDate) {
  Sandbox box;
  // The sign in a POSIX TZ value counts westwards, so EAST-13 is 13 hours ahead of UTC and WEST+13
  // is 13 hours behind. At 12:00 UTC on the 10th the first shows 01:00 on the 11th and the second
  // 23:00 on the 9th. A gap above 24 hours gives different dates at any moment.
  for (const char* tz : {"EAST-13", "WEST+13"}) {  // 26 hours apart
    RunOptions options;
    options.args = {"--mode", "normal", "-a", "other"};
    options.env = {{"TZ", tz}};
    ASSERT_EQ(box.run(options).exit_status, 0);
  }
  const auto files = box.log_files();
  ASSERT_EQ(files.size(), 2u);
  const std::string a = files[0].filename().string();
  const std::string b = files[1].filename().string();
  // "tessel_vuder-" has 13 characters, so the date takes positions 13 to 20 and the rest of the
  // name starts at 21.
  EXPECT_NE(a.substr(13, 8), b.substr(13, 8));
  EXPECT_EQ(a.substr(0, 13) + a.substr(21), b.substr(0, 13) + b.substr(21));
  // Each file is checked against the date in its own first record, so it does not matter in which
  // order the two files are listed.
  for (const auto& file : files) {
    std::smatch m;
    const auto records = record_lines(read_file(file));
    ASSERT_FALSE(records.empty());
    ASSERT_TRUE(std::regex_match(records[0], m, log_line_re()));
    EXPECT_EQ(file.filename().string().substr(13, 8), m[1].str() + m[2].str() + m[3].str());
  }
}

// The daily log files in `dir`.
std::vector<fs::path> logs_in(const fs::path& dir) {
  // Uses the error_code forms throughout, so a folder that is missing or cannot be read gives an
  // empty list and the caller's size check fails, where the other forms would throw. The order of
  // the entries is unspecified.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".log") out.push_back(it->path());
  }
  return out;
}

// A normal run of another action as the user nobody.
RunResult run_as_nobody(const Sandbox& box) {
  // Switching to uid and gid 65534 takes root rights, so callers check geteuid() first and skip
  // the test otherwise.
  RunOptions options;
  options.args = {"--mode", "normal", "-a", "other"};
  options.run_as = std::make_pair(uid_t{65534}, gid_t{65534});
  return box.run(options);
}

TEST(ServiceLogTest, ASharedFolderThatCannotBeUsedMovesTheLogToTheAccountsOwn) {
  Sandbox box;
  fs::create_directories(box.program_tmp_dir());
  // Puts a regular file at the path of the log folder, so the shared folder itself exists and is
  // usable but no "logs" folder can be made in it.
  write_file(box.log_dir(), "a file where the log folder belongs");
  const fs::path elsewhere = box.root() / "elsewhere";
  fs::create_directory(elsewhere);
  // The replacement folder has the effective user id appended to its name, which keeps the folders
  // of different accounts apart in the same temporary directory.
  const fs::path own = box.tmp_dir() / ("tessel_vuder_tmp-" + std::to_string(::geteuid()));
  const RunResult r = box.run({"--mode", "normal", "-a", "other"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const auto files = logs_in(own / "logs");
  ASSERT_EQ(files.size(), 1u);
  const std::string log = read_file(files[0]);
  EXPECT_EQ(record_lines(log), record_lines(r.out));
  // The warning has to name the rejected folder, the reason and the folder used instead, and it
  // goes into the log at the new place, exactly once.
  const std::string warning =
      "WARN][tessel_vuder::utils::path_biz] [get_tmp_dir] \"" + box.program_tmp_dir().string() +
      "\" cannot be used (logs not a folder), using \"" + own.string() + "\"";
  const auto lines = split_lines(log);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return has_line_containing(l, warning); }),
            1)
      << log;
  // The file in the way must be neither removed nor overwritten.
  EXPECT_EQ(read_file(box.log_dir()), "a file where the log folder belongs");

  // The shared folder is a link: nothing is written where it leads.
  Sandbox linked;
  fs::create_directory(linked.root() / "elsewhere");
  // The link points to an existing, writable folder, so following it would work. The empty target
  // afterwards shows that the program turned the link down and did not merely fail to write.
  fs::create_directory_symlink(linked.root() / "elsewhere", linked.program_tmp_dir());
  ASSERT_EQ(linked.run({"--mode", "normal", "-a", "other"}).exit_status, 0);
  EXPECT_TRUE(fs::is_empty(linked.root() / "elsewhere"));
  EXPECT_EQ(logs_in(linked.tmp_dir() / ("tessel_vuder_tmp-" + std::to_string(::geteuid())) / "logs")
                .size(),
            1u);
}

TEST(ServiceLogTest, AnotherAccountNeverWritesIntoTheFolderRootMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  Sandbox box;
  // Execute permission for others lets the second account pass through the sandbox root without
  // listing it. The temporary directory gets mode 1777, where that account can create its own
  // folder but cannot remove or rename root's.
  fs::permissions(box.root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(box.tmp_dir(), fs::perms::all | fs::perms::sticky_bit);  // as /tmp is
  // Root runs first, so the shared folder already exists and belongs to uid 0 when the other
  // account arrives.
  const RunResult mine = box.run({"--mode", "normal", "-a", "other"});
  ASSERT_EQ(mine.exit_status, 0);
  ASSERT_EQ(box.log_files().size(), 1u);
  const std::string roots_log = box.log_text();
  // Open for reading by all: still not the folder of another account.
  fs::permissions(box.program_tmp_dir(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
  fs::permissions(box.log_dir(), fs::perms::owner_all | fs::perms::others_exec);

  const RunResult r = run_as_nobody(box);
  // Status 127 with no output at all means that the program never started, which says nothing
  // about the log.
  if (r.exit_status == 127 && r.out.empty()) GTEST_SKIP() << "the build folder is closed to nobody";
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const fs::path own = box.tmp_dir() / "tessel_vuder_tmp-65534";
  const auto files = logs_in(own / "logs");
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_TRUE(has_line_containing(
      read_file(files[0]),
      "[get_tmp_dir] \"" + box.program_tmp_dir().string() + "\" cannot be used (owned by uid 0)"));
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  // The mask 07777 includes the set-id and sticky bits, so the folder's mode must be 0700 exactly.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Root's folder holds only root's own log.
  EXPECT_EQ(box.log_text(), roots_log);
}

TEST(ServiceLogTest, ATemporaryFolderNameThatIsNotValidTextStillGetsItsLog) {
  Sandbox box;
  // A POSIX file name may hold these bytes, although they are not valid UTF-8. The folder must be
  // used under its exact bytes, with no conversion to text that would lead to another path.
  const fs::path odd = box.tmp_dir() / "t\xff\xfe";
  fs::create_directory(odd);
  RunOptions options;
  options.args = {"--mode", "normal", "-a", "other"};
  options.env = {{"TMPDIR", odd.string()}};
  const RunResult r = box.run(options);
  EXPECT_EQ(r.exit_status, 0);
  // The name has no user id at its end: the odd parent is accepted as it is, and the program does
  // not move to the account's own folder.
  const auto files = logs_in(odd / "tessel_vuder_tmp" / "logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(read_file(files[0]).ends_with("process really over\n"));
}

TEST(ReportingTest, TheSettingNamesTheLibraryAndTheKeyIsNeverShown) {
  const std::string key = "0a1b2c3d4e5f6789";
  // One row points to a library that loads and one to a path that does not exist, since success
  // and failure write different messages and neither may reveal the key.
  const struct {
    const char* name;
    std::string library;
    bool loads;
  } rows[] = {{"stand-in", TESSEL_VUDER_REPORTING_LIBRARY, true},
              {"missing", "/nonexistent/libHobarDunlaCore.so", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const std::u16string settings_key = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
    // Widens the string character by character, which is correct for ASCII text only.
    box.seed_registry_string(pexa::win::RegRoot::LocalMachine, settings_key, u"reporting_library",
                             std::u16string(row.library.begin(), row.library.end()));
    box.seed_registry_string(pexa::win::RegRoot::LocalMachine, settings_key, u"reporting_key",
                             std::u16string(key.begin(), key.end()));
    const fs::path calls = box.root() / "calls.jsonl";
    RunOptions options;
    options.args = {"--mode", "normal", "-a", "other"};
    options.env = {{"PEXA_REPORTING_LOG", calls.string()}};
    const RunResult r = box.run(options);
    EXPECT_EQ(r.exit_status, 0);
    const std::string log = box.log_text();
    if (row.loads) {
      EXPECT_TRUE(has_line_containing(r.out, "[trelk] reporter_init result 0\n")) << r.out;
      EXPECT_TRUE(has_line_containing(r.out, "[trelk] init succ??? true\n"));
      EXPECT_TRUE(has_line_containing(read_file(calls), "\"DunlaReporter_Init\""));
    } else {
      const auto lines = split_lines(log);
      EXPECT_EQ(std::count_if(
                    lines.begin(), lines.end(),
                    [](const std::string& l) {
                      // Both parts must stand on the same line, so the loader's reason is reported
                      // together with the path that failed. The count of 1 also rules out a second
                      // attempt that logs again.
                      return has_line_containing(
                                 l,
                                 "[trelkCore] load library \"/nonexistent/libHobarDunlaCore.so\" "
                                 "error=") &&
                             has_line_containing(l, "cannot open shared object file");
                    }),
                1)
          << log;
      EXPECT_TRUE(has_line_containing(
          log, "ERROR][tessel_vuder::utils::trelk::core] error when load trelk dll"));
      EXPECT_TRUE(has_line_containing(r.out, "[trelk] init succ??? false\n"));
      // A library that cannot be loaded does not end the run: it still reaches its last record and
      // exits with 0.
      EXPECT_TRUE(has_line_containing(r.out, "process really over"));
    }
    for (const std::string* text : {&r.out, &r.err, &log})
      EXPECT_EQ(text->find(key), std::string::npos);
    // The file of recorded library calls is searched for the key too, in addition to stdout,
    // stderr and the log.
    EXPECT_EQ(read_file(calls).find(key), std::string::npos);
  }
}

TEST(BuildsTest, TheShippedProgramHasNoTestHooks) {
  // Neither the hooks file nor the development marker is known to it.
  const std::string shipped = read_file(program_path(Build::Shipped));
  const std::string testable = read_file(program_path(Build::Testable));
  for (const char* name : {"tessel_vuder_test_hooks.json", "TESSEL_VUDER_DEV"})
    EXPECT_EQ(shipped.find(name), std::string::npos) << name;
  // The hooks' code itself: its namespace appears in the symbols of the test
  // build only. (The optimiser may build the texts above from immediates, so
  // the test build need not hold them whole.)
  const char* hooks_namespace = "12tessel_vuder10test_hooks";
  // This is the namespace as it appears in mangled C++ symbols, where each name follows its
  // length: 12 characters for tessel_vuder, 10 for test_hooks. Renaming either one means changing
  // the text and its number. Finding it in the test build shows that the search text is still
  // right; without that check its absence from the shipped build would prove nothing.
  EXPECT_EQ(shipped.find(hooks_namespace), std::string::npos);
  EXPECT_NE(testable.find(hooks_namespace), std::string::npos);

  // With a hooks file in place (even one the test build refuses) it runs as
  // without one.
  auto normalized = [](const std::string& text) {
    // Removes what differs between two equal runs. The inner call turns "[2031-02-03 04:05:06.789
    // 4321 INFO]" into "[T P INFO]"; the outer one replaces timings such as "used: 12ms" and
    // version 4 UUIDs with "N".
    return std::regex_replace(
        std::regex_replace(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ )"),
                           "[T P "),
        std::regex(
            R"(used: \d+ms|[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"),
        "N");
  };
  RunOptions options;
  options.args = {"--mode", "normal", "-a", "other"};
  options.build = Build::Shipped;
  Sandbox plain;
  const RunResult without = plain.run(options);
  for (const nlohmann::json& hooks :
       {nlohmann::json{{"time_scale", 0.001}}, nlohmann::json::array()}) {
    SCOPED_TRACE(hooks.dump());
    Sandbox box;
    box.write_hooks(hooks);
    // Start-up prints argv[0], so it has to be the same in both runs for the outputs to compare
    // equal.
    options.argv0 = "/opt/pexa/tessel_vuder";
    RunResult with = box.run(options);
    EXPECT_EQ(with.exit_status, without.exit_status);
    // The shipped build must not even mention the hooks file. The test build, run at the end with
    // the same array, does complain on stderr.
    EXPECT_EQ(with.err, "");
    // The sandboxes differ only in their paths.
    EXPECT_EQ(
        normalized(std::regex_replace(with.out, std::regex(box.root().string()), "ROOT")),
        normalized(std::regex_replace(without.out, std::regex(plain.root().string()), "ROOT")));
  }

  // The test build does read the hooks file where the harness writes it.
  Sandbox box;
  // An array is valid JSON but not an object, so the test build refuses it and carries on with
  // status 0. The message proves that it looked at the very path where write_hooks puts the file,
  // without which the comparison above would mean little.
  box.write_hooks(nlohmann::json::array());
  options.build = Build::Testable;
  const RunResult refused = box.run(options);
  EXPECT_EQ(refused.exit_status, 0);
  EXPECT_TRUE(
      has_line_containing(refused.err, "tessel_vuder_test_hooks.json ignored: not a JSON object"))
      << refused.err;
}

TEST(HarnessTest, SeedsTheRegistryOfTheSandboxAndKillsAtTheDeadline) {
  Sandbox box;
  box.seed_registry_string(pexa::win::RegRoot::CurrentUser,
                           u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service", u"zarn",
                           u"0f0e0d0c-0b0a-4908-8706-050403020100");
  EXPECT_TRUE(fs::exists(box.state_dir() / "registry"));

  RunOptions options;
  options.args = {"--mode", "normal", "-a", "other"};
  // A deadline of zero has passed before the program can finish, so the harness has to take its
  // timeout path.
  options.deadline = std::chrono::milliseconds(0);
  const RunResult r = box.run(options);
  EXPECT_TRUE(r.timed_out);
}

TEST(HarnessTest, RunsTheProgramAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  Sandbox box;
  // With mode 0701 on both folders the other account can reach paths inside them but can create
  // nothing there, neither the shared folder nor one of its own.
  fs::permissions(box.root(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(box.tmp_dir(), fs::perms::owner_all | fs::perms::others_exec);  // not writable
  const RunResult r = run_as_nobody(box);
  if (r.exit_status == 127 && r.out.empty()) GTEST_SKIP() << "the build folder is closed to nobody";
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The temporary folder is not the child's to write: no log, the run goes on.
  EXPECT_TRUE(box.log_files().empty());
  EXPECT_FALSE(fs::exists(box.program_tmp_dir()));
  // There is no log to read here, so the timing line on stdout is the evidence that the action ran
  // to its end.
  EXPECT_NE(r.out.find("main] start run \"other\" by mode! done!! used: "), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace tessel_vuder::testing
