// Update runs from the check to the install: the endings of the check and
// the download, and which package on disk is used.

#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace tessel_vuder::testing {
namespace {

// Follows one run from end to end: the events the client hears, the file on disk, the log, the
// installer's arguments and, last, the tracking data. The later tests check only where a run
// departs from this course.
TEST_F(UpdateProcessTest, ANewerReleaseIsInstalledForTheUserWhenTheClientIsNotRunning) {
  const auto [service, events] = run_with_client("pre-install-ready");
  EXPECT_EQ(service.exit_status, 0) << service.out;
  EXPECT_EQ(names_of(events), (std::vector<std::string>{"update-available", "update-downloaded",
                                                        "pre-install", "pre-install-ready"}));
  // Progress events are counted apart because names_of(events) leaves them out, so the exact list
  // above holds however many were sent. The range asks for at least one report and keeps their
  // number below one hundred.
  const std::size_t progress = count_of(events, "download-progress");
  EXPECT_GE(progress, 1u);
  EXPECT_LE(progress, 99u);
  // The checks above are EXPECTs and do not stop the test, so this ASSERT is what keeps events[0]
  // from indexing an empty vector.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].code, 0);
  EXPECT_EQ(events[0].data.at("version"), "3.2.0");
  EXPECT_EQ(events[0].data.at("path"), kPackage);
  for (const auto& e : events) {
    if (e.name != "download-progress") continue;
    EXPECT_TRUE(e.data.contains("transferred") && e.data.contains("percent")) << e.data.dump();
  }
  EXPECT_EQ(updater::file_sha512(on_disk()), sha512_);
  EXPECT_EQ(package_requests(), 1u);

  const std::string log = box_.log_text();
  EXPECT_TRUE(has(log, "等待客户端连接")) << log;
  EXPECT_TRUE(has(log, "客户端连接成功")) << log;
  EXPECT_TRUE(has(service.out, "[updater] done! code: Success, text: [安装完成]\n"));
  EXPECT_TRUE(has(log,
                  "[appUpdater] 结束流程! status: Success text: 安装完成, extra: "
                  "主应用未启动，直接更新~"))
      << log;
  EXPECT_TRUE(has(log, "[appUpdater] stage-change [PreInstallReady] >> [Complete]")) << log;
  // A user install: the installer started once, as the published package,
  // without "/ALLUSERS".
  const auto runs = installer_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv0"], on_disk().string());
  EXPECT_EQ(runs[0]["args"][0], "/after-uac-check=1");
  for (const auto& arg : runs[0]["args"]) EXPECT_NE(arg, "/ALLUSERS");

  // Tracking goes to a collector of its own, so it is waited for, up to 10 s, before tracked() is
  // read. All the checks below use that one result.
  ASSERT_TRUE(collector_->wait_for(8, 10s));
  const auto got = tracked();
  for (const auto& [name, active] : std::vector<std::pair<std::string, std::string>>{
           {"update_check_mainapp", "false"}, {"update_checked_mainapp", "true"}}) {
    // The count must be an ASSERT: find() on a missing name gives end(), and the next line would
    // dereference it.
    ASSERT_EQ(got.count(name), 1u) << name;
    EXPECT_EQ(got.find(name)->second.at("is_active"), active) << name;
  }
  EXPECT_EQ(got.count("wait_app_quit"), 0u);
  ASSERT_EQ(got.count("update_exit_success"), 1u);
  for (const char* name :
       {"update_ready_run", "update_reset_before_run", "update_run_start", "update_checked",
        "clear_old_pkg", "update_downed", "down_done_and_sign_ok"}) {
    ASSERT_EQ(got.count(name), 1u) << name;
    const auto& q = got.find(name)->second;
    // This entry is expected without a stage, and the loop goes on before the checks that read the
    // stage and version fields.
    if (std::string_view(name) == "update_ready_run") {
      EXPECT_FALSE(q.contains("stage"));
      continue;
    }
    EXPECT_TRUE(q.contains("stage") && q.contains("update_action")) << name;
    EXPECT_EQ(q.at("curr_version"), "3.1.0") << name;
    // The target version is known only once the check has answered. The comparison below works
    // both ways: "update_run_start" must lack target_version, while "update_checked" and the later
    // ones must have it.
    const bool checked = std::string_view(name) != "update_reset_before_run" &&
                         std::string_view(name) != "update_run_start";
    EXPECT_EQ(q.contains("target_version"), checked) << name;
  }
  // find() needs no check here, as the loop above has already asserted that this name is present.
  const auto& start = got.find("update_run_start")->second;
  EXPECT_EQ(start.at("real_uact"), "Service");
  EXPECT_EQ(start.at("cur_appmode"), "HKCU");
  EXPECT_EQ(start.at("cur_ver"), "3.1.0");
  EXPECT_EQ(start.at("install_appmode"), "HKCU");
  EXPECT_TRUE(start.contains("cur_appch"));
}

// Each row changes what the server offers, runs the service once and expects the same ending: exit
// status 101, a single "update-not-available" and no package request. Only the logged extra text
// and the event's data tell the rows apart. All rows share one fixture, so a row that changes new
// state needs a matching reset at the end of the loop.
TEST_F(UpdateProcessTest, TheCheckEndingsExitWith101) {
  struct Row {
    const char* name;
    std::function<void(UpdateProcessTest&)> prepare;
    std::string data_version;  // "" : the data is null
    std::string extra;         // a part of the logged extra text
  };
  // 2 << 20 is 2,097,152 bytes, twice the limit of 1,048,576 that the errors below name. Placed
  // after a "#", the filler is one long YAML comment.
  const std::string big(2 << 20, '#');
  const std::vector<Row> rows = {
      {"same version", [](UpdateProcessTest& t) { t.offer("3.1.0"); }, "3.1.0",
       "extra: 无可用的更新版本"},
      {"server down", [](UpdateProcessTest& t) { t.point_at("127.0.0.1:1"); }, "",
       "extra: libcurl异常 path:/update/win32/3.1.0/latest.yml,err:"},
      {"2 MiB with Content-Length",
       [big](UpdateProcessTest& t) {
         update_server::Plan p;
         p.body = "version: 3.2.0\n#" + big;
         t.server_->set_plan(std::string(kCheckPath), p);
       },
       "", "err:release description larger than 1048576 bytes"},
      {"2 MiB chunked",
       [big](UpdateProcessTest& t) {
         update_server::Plan p;
         p.body = "version: 3.2.0\n#" + big;
         // Without a Content-Length the size is not announced, so the limit has to hold on the
         // bytes as they arrive. The row before covers the announced size, and both must end in
         // the same error.
         p.length = update_server::LengthMode::Absent;
         t.server_->set_plan(std::string(kCheckPath), p);
       },
       "", "err:release description larger than 1048576 bytes"},
      {"path leading out", [](UpdateProcessTest& t) { t.offer("3.2.0", {}, "../x.exe"); }, "",
       "extra: yaml-cpp解析yml异常,err:"},
      // Names that reach the program's own files, or that a later clean-up
      // would not know.
      {"path naming the log folder", [](UpdateProcessTest& t) { t.offer("3.2.0", {}, "logs"); }, "",
       "extra: yaml-cpp解析yml异常,err:invalid file name in path: \"logs\""},
      {"path outside the clean-up's names",
       [](UpdateProcessTest& t) { t.offer("3.2.0", {}, "Setup-3.2.0.exe"); }, "",
       "extra: yaml-cpp解析yml异常,err:invalid file name in path: \"Setup-3.2.0.exe\""},
      // Its partial download's name would pass the 255 bytes of a file name.
      {"path of 252 bytes",
       [](UpdateProcessTest& t) {
         // The name has 14 + 234 + 4 = 252 bytes, which a file system would still accept. With the
         // ".tmp" of a partial download it comes to 256, one too many.
         t.offer("3.2.0", {}, "PexaCloudDrive" + std::string(234, 'x') + ".exe");
       },
       "", "extra: yaml-cpp解析yml异常,err:invalid file name in path: \"PexaCloudDrivexxx"},
      // One byte more than the pipe carries in the events that hold it.
      {"a pipe message over the pipe's bound",
       [](UpdateProcessTest& t) {
         // One byte past the limit, 4,194,305 against 4,194,304. The pipe tests send a message of
         // exactly the limit and expect it to arrive, so together they fix the boundary from both
         // sides.
         t.publish(t.description("3.2.0", {}, std::string(kPackage),
                                 t.notes_for_message(updater::ipc::kMaxPipeMessage + 1)));
       },
       "",
       "extra: yaml-cpp解析yml异常,err:too large: a pipe message carrying it would be 4194305 "
       "bytes, over 4194304"},
      {"path with a line break and an escape",
       [](UpdateProcessTest& t) {
         t.offer("3.2.0", {}, "\"PexaCloudDrive-\\n[forged] line\\e[2J.exe\"");
       },
       "", "invalid file name in path: \"PexaCloudDrive-\\n[forged] line\\u{1b}[2J.exe\""},
      // Sizes beyond any package, which would stretch the transfer's bound.
      {"size of 10 GB",
       [](UpdateProcessTest& t) {
         // The number is a well-formed integer, so it is its range that must be refused, and the
         // error repeats the value in full.
         t.offer("3.2.0", {}, std::string(kPackage), {}, 10'000'000'000);
       },
       "", "extra: yaml-cpp解析yml异常,err:files[0].size: invalid value: integer `10000000000`"},
      {"size of 2e15 bytes",
       [](UpdateProcessTest& t) {
         t.offer("3.2.0", {}, std::string(kPackage), {}, 2'000'000'000'000'000);
       },
       "", "files[0].size: invalid value: integer `2000000000000000`"},
      // Under the size cap, some 27 GB when every alias is read: the run
      // gets 4 GiB of address space, so that a reader that expanded them
      // would fail here rather than take the machine's memory.
      {"aliases of one large entry",
       [](UpdateProcessTest& t) {
         // The suffix matters: 4 << 30 would overflow an int. The limit is part of the fixture's
         // state and is lifted again after the row.
         t.address_space_limit_ = 4ull << 30;
         const std::string text(64 * 1024, 'A');
         std::string yaml = "anchor: &e {url: " + text + ", sha512: " + text + ", size: 1}\n";
         yaml += "files: [*e";
         // Together with the first "*e" this makes 210,000 aliases in about 630,000 bytes. With
         // the two texts of 65,536 bytes the description stays near 761,000 bytes, below the size
         // limit, so the refusal must come from the number of entries. Expanded, it would be
         // 210,000 times 131,072 bytes.
         for (int i = 1; i < 210000; ++i) yaml += ",*e";
         yaml +=
             "]\npath: " + std::string(kPackage) + "\nsha512: s\nversion: 3.2.0\nreleaseDate: d\n";
         t.publish(yaml);
       },
       "", "extra: yaml-cpp解析yml异常,err:files: too large: more than 64 entries"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateProcessTest& self = *this;
    // The server must be prepared before the run starts, since the check is the first thing the
    // service asks it for.
    row.prepare(self);
    const auto [service, events] = run_with_client("update-not-available");
    EXPECT_EQ(service.exit_status, 101) << service.out;
    ASSERT_EQ(names_of(events), std::vector<std::string>{"update-not-available"});
    // Only a description that was read and accepted gives the event a version, as in the "same
    // version" row. Where fetching or parsing failed, the data must be null, not an empty object.
    if (row.data_version.empty())
      EXPECT_TRUE(events[0].data.is_null()) << events[0].data.dump();
    else
      EXPECT_EQ(events[0].data.at("version"), row.data_version);
    EXPECT_TRUE(has(box_.log_text(), row.extra)) << box_.log_text();
    EXPECT_EQ(package_requests(), 0u);
    if (std::string_view(row.name) == "server down") {
      EXPECT_TRUE(has(service.out, "没获取到有效更新信息 update_info !\n"));
    }
    if (std::string_view(row.name) == "same version") {
      EXPECT_TRUE(has(box_.log_text(), "[appUpdater]当前已经是最新版本，不需要更新"));
    }
    // This is where "../x.exe" would land if it were joined to the program's folder.
    EXPECT_FALSE(fs::exists(box_.program_tmp_dir().parent_path() / "x.exe"));
    // No line of the log is one the server wrote.
    EXPECT_FALSE(has(box_.log_text(), "\n[forged]"));
    EXPECT_FALSE(has(box_.log_text(), "\x1b"));
    // Fresh state for the next row.
    address_space_limit_.reset();
    // Plans set by a row would go on answering the check path, and "server down" leaves the
    // service pointed at a dead port, so both are undone before the ordinary offer is restored.
    server_->clear_plans();
    point_at(server_->host());
    offer("3.2.0");
    // The log checks look for a text anywhere in the log, so lines left by an earlier row could
    // satisfy or break the next one.
    for (const auto& f : box_.log_files()) fs::remove(f);
  }
  ASSERT_TRUE(collector_->wait_for(1, 10s));
  bool exit_seen = false;
  for (const auto& [name, q] : tracked()) {
    if (name != "update_exit_fail") continue;
    EXPECT_EQ(q.at("exit_status"), "CheckFail");
    // The rows fail for different reasons, so a match is kept with |= once found. It comes from
    // the "same version" row, while the status must be CheckFail for every failed exit.
    exit_seen |= q.at("exit_reason") == "无可用的更新版本";
  }
  EXPECT_TRUE(exit_seen);
}

TEST_F(UpdateProcessTest, APackageWithAWrongDigestIsRemovedAndNeverKept) {
  machine_install();
  // The false digest has the same 88 characters as a real SHA-512 in base64, so its length does
  // not give it away and the contents have to be compared.
  offer("3.2.0", std::string(88, 'A'));
  const auto [service, events] = run_with_client("error");
  EXPECT_EQ(service.exit_status, 103) << service.out;
  EXPECT_EQ(count_of(events, "ask-for-elevate"), 0u);
  EXPECT_TRUE(installer_runs().empty());
  ASSERT_FALSE(events.empty());
  const Event& error = events.back();
  EXPECT_EQ(error.name, "error");
  EXPECT_EQ(error.data.at("code"), 103);
  EXPECT_EQ(error.data.at("message"), "更新程序异常，原因: 校验更新包签名失败,");
  // The event names the digest of the bytes received, not the published one, which shows that the
  // whole package arrived and was hashed before it was refused.
  EXPECT_EQ(error.data.at("extra"), "err_sign_res=[" + sha512_ + "]");
  EXPECT_EQ(sha512_.size(), 88u);
  // The file must be gone from its final name, or a later run would find it there.
  EXPECT_FALSE(fs::exists(on_disk()));
}

TEST_F(UpdateProcessTest, APackageOnDiskIsReusedOnlyWhenItIsTheVerifiedFile) {
  // No tracking is looked at: the service polls the installer five times a
  // second, and the installer holds its states for five polls.
  hooks(0.2);
  holding_installer(1000);
  // The right file: no download, straight to the downloaded stage.
  fs::create_directories(box_.program_tmp_dir());
  // A copy made by the test's own account is a regular file with one name and the right owner, so
  // it meets every condition that the rounds below break one at a time.
  fs::copy_file(served() / "pkg" / kPackage, on_disk());
  {
    const auto [service, events] = run_with_client("pre-install-ready");
    EXPECT_EQ(service.exit_status, 0) << service.out;
    // Passing true keeps progress events in the list, so this exact match also shows that none was
    // sent.
    EXPECT_EQ(names_of(events, true),
              (std::vector<std::string>{"update-available", "update-downloaded", "pre-install",
                                        "pre-install-ready"}));
    EXPECT_EQ(package_requests(), 0u);
  }
  // A file with other bytes, a link to the right file, the right bytes
  // under a second name too, and another account's copy of the right file:
  // each is removed and the package downloaded again.
  const fs::path elsewhere = box_.root() / "right.exe";
  fs::copy_file(served() / "pkg" / kPackage, elsewhere);
  std::size_t downloads = 0;
  const char* rounds[] = {"other bytes", "a link", "a second link", "another account's"};
  // The element type is std::string so that the comparisons below compare text and not pointers.
  for (const std::string round : rounds) {
    SCOPED_TRACE(round);
    // Only root can give a file away. The round is left out before anything is counted, so the
    // totals stay right.
    if (round == "another account's" && ::geteuid() != 0) continue;
    // The package from the run before still has this name, and creating a link would fail on a
    // name that is taken.
    fs::remove(on_disk());
    if (round == "other bytes") {
      write_file(on_disk(), "planted");
    } else if (round == "a link") {
      fs::create_symlink(elsewhere, on_disk());
    } else if (round == "a second link") {
      // The bytes, type and owner are all right here. Only the link count of 2 gives the file
      // away, and whoever holds the other name could still change its contents.
      fs::create_hard_link(elsewhere, on_disk());
    } else {
      fs::copy_file(elsewhere, on_disk());
      ASSERT_EQ(::chown(on_disk().c_str(), 65534, 65534), 0);
    }
    const auto [service, events] = run_with_client("pre-install-ready");
    EXPECT_EQ(service.exit_status, 0) << service.out;
    EXPECT_EQ(names_of(events), (std::vector<std::string>{"update-available", "update-downloaded",
                                                          "pre-install", "pre-install-ready"}));
    // Requests add up over the whole test, so each round expects exactly one more than the last,
    // starting from the 0 of the reuse case.
    EXPECT_EQ(package_requests(), ++downloads);
    // This has to be asked separately, because ::stat below follows links and would describe the
    // target.
    EXPECT_FALSE(fs::is_symlink(on_disk()));
    EXPECT_EQ(updater::file_sha512(on_disk()), sha512_);
    struct stat st {};
    ASSERT_EQ(::stat(on_disk().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
  }
  // Replacing the links must remove only the names in the program's folder, not the file they led
  // to.
  EXPECT_TRUE(fs::exists(elsewhere));
}

// A folder cannot be replaced the way a wrong file is, since it may hold someone's data. The run
// gives up before announcing anything: even "update-available" is missing from the events, and the
// file inside keeps its contents.
TEST_F(UpdateProcessTest, AFolderUnderThePackagesNameEndsTheRunAndIsKept) {
  fs::create_directories(on_disk());
  write_file(on_disk() / "kept.txt", "mine");
  const auto [service, events] = run_with_client("update-not-available");
  EXPECT_EQ(service.exit_status, 101) << service.out;
  EXPECT_EQ(names_of(events, true), std::vector<std::string>{"update-not-available"});
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_TRUE(installer_runs().empty());
  EXPECT_EQ(read_file(on_disk() / "kept.txt"), "mine");
  EXPECT_TRUE(has(box_.log_text(),
                  "extra: 下载未正常开始,放弃更新; 原因: a folder holds the package's name \"" +
                      on_disk().string() + "\""))
      << box_.log_text();
}

// The same kind of failure ends in two ways. Once data has come in, the client gets "error" and
// the exit status is 102; if the response is refused at its start, it gets "update-not-available"
// and 101, as if there were no update.
TEST_F(UpdateProcessTest, DownloadFailuresTellWhetherTheDownloadHadStarted) {
  hooks(0.1);  // the stall's 10 s
  {
    SCOPED_TRACE("stalled after 1 %");
    update_server::Plan p;
    p.stall_after = size_ / 100 + 10;  // one report: the stage is still UpdateAvailable
    server_->set_plan(package_path(), p);
    const auto [service, events] = run_with_client("error");
    EXPECT_EQ(service.exit_status, 102) << service.out;
    EXPECT_EQ(count_of(events, "update-not-available"), 0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "error");
    EXPECT_EQ(events.back().data.at("code"), 102);
  }
  {
    SCOPED_TRACE("wrong Content-Length");
    update_server::Plan p;
    p.length = update_server::LengthMode::Wrong;
    // A declared length of 5 cannot match the published size, so the response is refused on its
    // header, before any progress is reported.
    p.wrong_length = 5;
    server_->set_plan(package_path(), p);
    const auto [service, events] = run_with_client("update-not-available");
    EXPECT_EQ(service.exit_status, 101) << service.out;
    EXPECT_EQ(names_of(events, true), std::vector<std::string>{"update-not-available"});
    EXPECT_TRUE(
        has(box_.log_text(), "extra: 下载未正常开始,放弃更新; 原因: 下载响应 Content-length 异常!"))
        << box_.log_text();
  }
}

TEST_F(UpdateProcessTest, APackageCutOffMidwayEndsTheRunBeforeTheElevationRequest) {
  machine_install();
  update_server::Plan cut;
  // Cut at 40 % of the package, well after the download has started, so the ending must be 102 and
  // not 101.
  cut.cut_after = size_ * 2 / 5;
  server_->set_plan(package_path(), cut);
  const auto [service, events] = run_with_client("error");
  EXPECT_EQ(service.exit_status, 102) << service.out;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "update-available");
  EXPECT_EQ(count_of(events, "update-not-available"), 0u);
  EXPECT_EQ(count_of(events, "ask-for-elevate"), 0u);
  // The highest percentage is compared with a range because reports come in steps: the last one
  // may lag behind the cut at 40 %, but none may claim noticeably more than was sent.
  double highest = 0;
  for (const auto& e : events)
    if (e.name == "download-progress")
      highest = std::max(highest, e.data.at("percent").get<double>());
  EXPECT_GE(highest, 30.0);
  EXPECT_LE(highest, 41.0);
  const Event& error = events.back();
  EXPECT_EQ(error.name, "error");
  EXPECT_EQ(error.data.at("code"), 102);
  EXPECT_FALSE(error.data.at("extra").get<std::string>().empty());
  // The expected log line is built from the event's own text, so the test requires both to give
  // the same reason without fixing its wording.
  EXPECT_TRUE(has(box_.log_text(),
                  "download_file fail!! err: " + error.data.at("extra").get<std::string>()));
  // Folders such as the one for logs are skipped. The only file left may be the partial one under
  // its ".tmp" name, so a cut download never stands under the package's name, where a later run
  // would look for a finished one.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(box_.program_tmp_dir()))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kPackage) + ".tmp"});
  EXPECT_TRUE(installer_runs().empty());
}

}  // namespace
}  // namespace tessel_vuder::testing
