#pragma once

#include <cstdint>
#include <string_view>

// The stages of an update run, in the order the stage gate compares them, with
// the variant names that logs and reports show and the pipe event names. Pure,
// any thread.
namespace tessel_vuder::updater {

enum class UpdateStage : std::uint8_t {
  Init = 0,
  CheckingForUpdate = 1,
  UpdateNotAvailable = 2,
  UpdateAvailable = 3,
  UpdateCancelled = 4,
  DownloadProgress = 5,
  UpdateDownloaded = 6,
  AskForElevate = 7,
  PreInstall = 8,
  PreInstallReady = 9,
  Complete = 10,
  Error = 11,
};

struct StageRow {
  UpdateStage stage;
  std::string_view name;   // variant name
  std::string_view event;  // pipe event name
};

inline constexpr StageRow kStages[] = {
    {UpdateStage::Init, "Init", "init"},
    {UpdateStage::CheckingForUpdate, "CheckingForUpdate", "checking-for-update"},
    {UpdateStage::UpdateNotAvailable, "UpdateNotAvailable", "update-not-available"},
    {UpdateStage::UpdateAvailable, "UpdateAvailable", "update-available"},
    {UpdateStage::UpdateCancelled, "UpdateCancelled", "update-cancelled"},
    {UpdateStage::DownloadProgress, "DownloadProgress", "download-progress"},
    {UpdateStage::UpdateDownloaded, "UpdateDownloaded", "update-downloaded"},
    {UpdateStage::AskForElevate, "AskForElevate", "ask-for-elevate"},
    {UpdateStage::PreInstall, "PreInstall", "pre-install"},
    {UpdateStage::PreInstallReady, "PreInstallReady", "pre-install-ready"},
    {UpdateStage::Complete, "Complete", "complete"},
    {UpdateStage::Error, "Error", "error"},
};

constexpr std::string_view variant_name(UpdateStage stage) {
  return kStages[static_cast<std::size_t>(stage)].name;
}

constexpr std::string_view event_name(UpdateStage stage) {
  return kStages[static_cast<std::size_t>(stage)].event;
}

// The stage whose event name is exactly `text`; `Init` for any other text.
constexpr UpdateStage stage_from_event_name(std::string_view text) {
  for (const auto& row : kStages) {
    if (row.event == text) return row.stage;
  }
  return UpdateStage::Init;
}

}  // namespace tessel_vuder::updater
