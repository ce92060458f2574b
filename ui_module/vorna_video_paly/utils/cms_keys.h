/*
 * Gathers the configuration key texts as compile-time constants. CMSService finds a key by its
 * exact text, so a changed letter makes the lookup answer nothing, just as if the key had not been
 * delivered. A key says nothing about the type of its value: the caller picks that through
 * getValue and supplies its own default for an absent item.
 */
#pragma once

#include <string_view>

// Keys of the remote configuration read by the module.
namespace vorna::cms_keys {

inline constexpr std::string_view kApiRequestEnable = "player_zolm_apirequest_enable";
// Upper and lower case count in the lookup, so the capital A is part of the key.
inline constexpr std::string_view kApiRequestReportAll = "player_zolm_apirequest_reportAll";
inline constexpr std::string_view kCloudVideoSupports = "cloud_video_supports";
inline constexpr std::string_view kMemoryEnable = "player_zolm_memory_enable";
inline constexpr std::string_view kMemoryInterval = "player_zolm_memory_interval";
inline constexpr std::string_view kCacheAutoClean = "video_player_cache_auto_clean";
inline constexpr std::string_view kCacheForceCleanMin = "caspen_cache_force_clean_min";
// Prefixes differ from key to key and the constant names leave them out, so a key cannot be worked
// out from its constant.
inline constexpr std::string_view kPruneCacheOnplayExpiredSec =
    "caspen_prune_cache_onplay_expired_sec";
inline constexpr std::string_view kPruneCacheOnplayHard = "caspen_prune_cache_onplay_hard";
inline constexpr std::string_view kOptCacheDir = "video_player_opt_cache_dir";
inline constexpr std::string_view kAudioRendererName = "caspen_audio_renderer_name";
inline constexpr std::string_view kCaspenStr = "caspen_str";
inline constexpr std::string_view kReuseDltaskEnable = "tulo_caspen_reuse_dltask_enable";
inline constexpr std::string_view kHdrEnable = "tulo_caspen_hdr_enable";
inline constexpr std::string_view kPreciseEnable = "tulo_caspen_precise_enable";
inline constexpr std::string_view kPlayerUlogEnable = "pc_tulo_player_ulog_enable";
inline constexpr std::string_view kSetCookieEnable = "cloud_video_set_cookie_enable";
inline constexpr std::string_view kInheritInSameDirEnable = "tulo_inherit_in_same_dir_enable";
inline constexpr std::string_view kInheritInSeriesEnable = "tulo_inherit_in_series_enable";
inline constexpr std::string_view kInheritResolutionEnable = "tulo_inherit_resolution_enable";
// The text is matched as it stands, so "fask" must keep this spelling for the lookup to find the
// entry.
inline constexpr std::string_view kFastSeekRepeatInterval =
    "video_player_fask_seek_repeat_interval";
inline constexpr std::string_view kPreviewThumbnailEnable = "cloud_video_preview_thumbnail_enable";
inline constexpr std::string_view kSeriesTabBackupSourceList =
    "cms_cloud_series_tab_backup_source_list";

}  // namespace vorna::cms_keys
