#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vorna_video_paly/apis/file_upload.h"
#include "vorna_video_paly/biz/courseware/course_api.h"
#include "vorna_video_paly/biz/courseware/course_state.h"
#include "vorna_video_paly/store/action.h"

// The courseware's asynchronous actions: open the panel, submit, retry or
// regenerate the extraction, insert the current frame, delete and copy a
// slide, export and open the export's folder. Results of running server tasks
// arrive through one result-poll timer and one export-poll timer, both on the
// engine clock. An action whose video was replaced while it waited (the
// slice was reset) drops what it got. UI event loop only.
namespace vorna {
class Store;
}

namespace vorna::course {

// Asynchronous actions the panel dispatches.
Thunk submitCourse();
Thunk retryCourse();
Thunk regenerateCourse();
Thunk insertCourseFrame();
Thunk deleteCoursewareNode(CourseNodePtr node);
Thunk copyCoursewareNode(CourseNodePtr node);
Thunk exportCourse(std::string videoFid, CourseExportOption option);
Thunk pollCourseExportTask(CourseExportData exportData, CourseExportOption option);
Thunk openCourseExportFile();

// Asks the note service whether the playing cloud video supports courseware
// and puts the answer in the slice's support record. A failed check leaves
// the record empty (the tab stays hidden) and logs one line; an answer that
// arrives after the video changed is dropped.
Thunk checkCourseSupport();

// The bodies of the store's checkOpenPanelCourse and resetVideoCourseState.
QCoro::Task<> checkOpenPanelCourse(Store& store);
QCoro::Task<> resetVideoCourseState(Store& store);

// Steps shared by the actions.
QCoro::Task<> fetchCourseResult(Store& store, std::string videoFid, std::string taskId);
QCoro::Task<> handleCourseGenerateResult(Store& store, std::string videoFid,
                                         CallResult<CourseTask> answer);
QCoro::Task<> handleCouserResultData(Store& store, CallResult<CourseDataPtr> outcome);
void checkStartPollCourseResult(Store& store);
QCoro::Task<bool> checkCourseLatestVersion(Store& store, CourseDataPtr data);
QCoro::Task<std::optional<UploadFileResult>> insertCurrentVideoFrame(Store& store);
void handleExportResult(Store& store, CourseExportData exportData, CourseExportOption option);
void handleExportError(std::int64_t code, const std::string& message, CourseExportOption option,
                       const std::string& taskId);
void handleExportFinish(Store& store);
void showStrongToast(const std::string& text, bool success);
// Sends the load-result statistic once per video.
void checkStatCourseLoadResult(Store& store, const JsonMap& outcome);

// Whether a poll is pending (the panel's tests).
bool courseResultPollPending();
bool courseExportPollPending();
// How many support checks are under way (tests wait for them to end).
int courseSupportChecksInFlight();

}  // namespace vorna::course
