#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/model/clarity_data.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class MenuButton;

namespace video_resolution {

// The label of a resolution code, or none for a code outside the table.
std::optional<std::string> label(const std::optional<std::string>& code);
// The entry's label: the label of the playing resolution, else "画质".
std::string entryLabel(const std::vector<VideoList>& data, int defaultIdx);
// Whether there is a choice at all: two resolutions or more.
bool hasChoice(const std::optional<std::vector<VideoList>>& data);

}  // namespace video_resolution

// The resolution menu: a row per resolution of the video, the playing one
// marked; choosing another switches the player to it in place. UI event
// loop only.
class ResolutionList : public QWidget {
 public:
  explicit ResolutionList(QWidget* parent = nullptr);

  // Rebuilds the rows from the video state.
  void present(const std::optional<std::vector<VideoList>>& data, int defaultIdx);
  int rowCount() const { return static_cast<int>(m_rows.size()); }
  MenuButton* row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }
  // A click on row `index`.
  void choose(int index);

 private:
  QWidget* m_glass = nullptr;
  QWidget* m_box = nullptr;
  std::vector<MenuButton*> m_rows;
};

// The resolution entry of the control bar: it names the playing resolution
// and opens the resolution menu by hover; with fewer than two resolutions
// it is an empty box of no size. UI event loop only.
class ResolutionEntry : public QWidget {
 public:
  static constexpr int kWidth = 46;
  static constexpr int kHeight = 32;

  explicit ResolutionEntry(QWidget* parent = nullptr);

  MenuButton* label() const { return m_label; }
  Popover* popover() const { return m_popover; }
  ResolutionList* list() const { return m_list; }

 private:
  using ViewModel = std::pair<std::optional<std::vector<VideoList>>, int>;
  void redraw(const ViewModel& model);
  // The menu's placement and hover actions; it is never forced open.
  static Popover::Config popoverConfig();

  MenuButton* m_label = nullptr;
  Popover* m_popover = nullptr;
  ResolutionList* m_list = nullptr;
  StateContainer<AppState>::Subscription m_subscription;
};

}  // namespace vorna
