#pragma once

// Names and fixed values of the video-parse service: its hosts and paths (the
// hosts are placeholders under the reserved domain "invalid" until deployment
// settings name real ones), the request headers and the fixed request fields.

#include <cstdint>

namespace vexo::vps::names {

inline constexpr char kProductionBase[] = "https://vps.invalid";
inline constexpr char kTestBase[] = "https://vps-test.invalid";
inline constexpr char kProductionPath[] = "/";
inline constexpr char kTestPath[] = "/1/api/video/parse/apps/test";
inline constexpr char kPlaceholderPageUrl[] = "https://page.invalid/video/v_.html";

inline constexpr char kVersionHeader[] = "X-Version";
inline constexpr char kVersion[] = "2.0";
inline constexpr char kAcceptEncodingHeader[] = "Accept-Encoding";
inline constexpr char kAcceptEncoding[] = "gzip";
inline constexpr char kContentType[] = "application/octet-stream";

inline constexpr char kMaxResolution[] = "p_1080";
inline constexpr char kAndroid[] = "android";
inline constexpr char kIos[] = "ios";

inline constexpr char kNeedEncryptMethod[] = "need encrypt method";

// The frame around a payload.
inline constexpr int kHeaderSize = 16;
inline constexpr std::uint8_t kHeaderStart[] = {0x00, 0x00, 0x1F, 0x02};

}  // namespace vexo::vps::names
