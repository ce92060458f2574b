/*
 * Gathers the request service's fixed strings as compile-time views, so that its users share one
 * spelling of each.
 */
#pragma once

#include <string_view>

// Header names, common query keys and monitor texts of the request service.
namespace vorna::request_keys {

inline constexpr std::string_view kContentTypeHeader = "Content-Type";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kUserAgentHeader = "User-Agent";
// HTTP treats header names without regard to case, so the mixed spelling here does no harm on the
// wire; a plain text comparison against these constants still needs the exact case.
inline constexpr std::string_view kCookieHeader = "cookie";
inline constexpr std::string_view kRefererHeader = "referer";
inline constexpr std::string_view kSetCookieHeader = "set-cookie";
inline constexpr std::string_view kLocationHeader = "location";

inline constexpr std::string_view kPexaParamStr = "pexa_param_str";
// The texts of kFr, kPr and kVe joined in that order.
inline constexpr std::string_view kPexaParamStrValue = "frprve";
inline constexpr std::string_view kFr = "fr";
inline constexpr std::string_view kPr = "pr";
inline constexpr std::string_view kVe = "ve";

inline constexpr std::string_view kReportMsg = "API请求上报:";
inline constexpr std::string_view kRespIsNull = "resp is null";
inline constexpr std::string_view kReportFailedMsg = "API请求上报异常:";

}  // namespace vorna::request_keys
