/*
 * Fixed strings that name the source of a log record. The chosen one becomes the name of an spdlog
 * logger and is printed in the second pair of brackets of the line, so `kMutex` shows as
 * "[tessel_vuder::utils::mutex]". Changing a value changes the log output.
 */
#pragma once

#include <array>
#include <string_view>

// The targets of log records: the path of the module that logs.
namespace tessel_vuder::log_targets {

inline constexpr std::string_view kMain = "tessel_vuder";
inline constexpr std::string_view kApp = "tessel_vuder::app";
inline constexpr std::string_view kCaller = "tessel_vuder::caller";
inline constexpr std::string_view kIpc2 = "tessel_vuder::ipc2";
inline constexpr std::string_view kServiceManager = "tessel_vuder::service::manager::manager_win";
inline constexpr std::string_view kServiceUpdate = "tessel_vuder::service::update";
inline constexpr std::string_view kAppUpdater = "tessel_vuder::updater::app_updater";
inline constexpr std::string_view kDownloadInfo = "tessel_vuder::updater::download_info";
inline constexpr std::string_view kInstallHelper = "tessel_vuder::updater::install_helper";
inline constexpr std::string_view kUpdaterIpc = "tessel_vuder::updater::ipc";
inline constexpr std::string_view kAccess = "tessel_vuder::utils::access";
inline constexpr std::string_view kMutex = "tessel_vuder::utils::mutex";
inline constexpr std::string_view kPathBiz = "tessel_vuder::utils::path_biz";
inline constexpr std::string_view kProcessBiz = "tessel_vuder::utils::process_biz";
inline constexpr std::string_view kReg = "tessel_vuder::utils::reg";
inline constexpr std::string_view kSecurityAttributes = "tessel_vuder::utils::security_attributes";
inline constexpr std::string_view kVersion = "tessel_vuder::utils::version";
inline constexpr std::string_view kSettings = "tessel_vuder::utils::settings";
inline constexpr std::string_view kSorn = "tessel_vuder::utils::sorn";
inline constexpr std::string_view kTrelkCore = "tessel_vuder::utils::trelk::core";

// `install` walks this list and makes one logger per entry before any record is written, which
// lets `write` find them without a lock. A constant left out here still logs, but its logger is
// created on first use and each of its records takes a mutex. The array's size follows from the
// list.
inline constexpr std::array kAll = {
    kMain,           kApp,           kCaller,     kIpc2,
    kServiceManager, kServiceUpdate, kAppUpdater, kDownloadInfo,
    kInstallHelper,  kUpdaterIpc,    kAccess,     kMutex,
    kPathBiz,        kProcessBiz,    kReg,        kSecurityAttributes,
    kVersion,        kSettings,      kSorn,       kTrelkCore,
};

}  // namespace tessel_vuder::log_targets
