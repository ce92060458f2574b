#pragma once

#include <QString>

// Texts and images of the shared image viewer and feedback panel, as the user
// sees them.
namespace vorna::shared_view_keys {

// Image viewer.
inline constexpr char kSwitchToPreId[] = "image_preview_switchToPre";
inline constexpr char kSwitchToNextId[] = "image_preview_switchToNext";
inline constexpr char kLastImage[] = "已经是最后一张图片了";
inline constexpr char kFirstImage[] = "已经是第一张图片了";
inline constexpr char kFullImageFailed[] = "高清大图加载失败";
inline constexpr char kImageFailed[] = "图片加载失败";
inline constexpr char kCopy[] = "复制";
inline constexpr char kDownload[] = "下载";

// Feedback panel.
inline constexpr char kSubmit[] = "提交";
inline constexpr char kFeedbackSent[] = "反馈已提交";

// Packaged images.
inline constexpr char kAssets[] = ":/vorna_video_paly/assets/images/video_player/";
inline constexpr char kPreviewClose[] = "preview_image_close.svg";
inline constexpr char kZoomOut[] = "video_image_zoom_out.svg";
inline constexpr char kZoomIn[] = "video_image_zoom_in.svg";
inline constexpr char kPreImage[] = "video_pre_image.svg";
inline constexpr char kNextImage[] = "video_next_image.svg";
inline constexpr char kTipIcon[] = "video_player_tip_icon.svg";
inline constexpr char kPicLoading[] = "courseware_pic_loading.png";
inline constexpr char kFeedbackBox[] = "feedback_box.svg";
inline constexpr char kFeedbackBoxSelected[] = "feedback_box_selected.svg";

// The packaged path of one of the images above.
inline QString asset(const char* name) {
  return QString(kAssets) + name;
}

}  // namespace vorna::shared_view_keys
