#pragma once

// Names on the "appMonitor" channel between the report uploader and the native
// report-uploader plugin (the plugin keeps the same texts), the report log
// types, and the settings the uploader reads from the environment.
namespace trelk_uploader::app_monitor {

inline constexpr const char* kChannel = "appMonitor";
inline constexpr const char* kInit = "init";
inline constexpr const char* kTrelkReport = "trelkReport";
inline constexpr const char* kLogType = "logType";
inline constexpr const char* kData = "data";

// The keys of the "init" call.
inline constexpr const char* kAppId = "appId";
inline constexpr const char* kAppSecret = "appSecret";
inline constexpr const char* kPrd = "prd";
inline constexpr const char* kBver = "bver";
inline constexpr const char* kUid = "uid";
inline constexpr const char* kIntl = "intl";
inline constexpr const char* kIsVorna = "isVorna";

}  // namespace trelk_uploader::app_monitor

namespace trelk_uploader::log_types {

inline constexpr const char* kPageView = "tulpv";
inline constexpr const char* kError = "tulerr";
inline constexpr const char* kPageTime = "tulperf";
inline constexpr const char* kJank = "fpsblock";
inline constexpr const char* kScroll = "fpsavg";
inline constexpr const char* kApi = "tulapi";
inline constexpr const char* kResource = "tulres";
inline constexpr const char* kBlankPage = "tulbkpg";
// Custom monitor records go out as perfwatch::upload_keys::kCustomLogType
// ("tulidx").

}  // namespace trelk_uploader::log_types

namespace trelk_uploader::settings {

// The reporting application id, its key and the business id come from these
// environment variables, read once when the uploader is made. The id and the
// key are empty when unset; the key is never logged, shown or stored.
inline constexpr const char* kAppIdVariable = "PEXA_TRELK_APP_ID";
inline constexpr const char* kAppSecretVariable = "PEXA_TRELK_APP_SECRET";
inline constexpr const char* kBusinessIdVariable = "PEXA_TRELK_BUSINESS_ID";
inline constexpr const char* kDefaultBusinessId = "tulo_default";

}  // namespace trelk_uploader::settings
