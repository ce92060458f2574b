#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "tulo/clock.h"
#include "vorna_video_paly/biz/courseware/course_models.h"
#include "vorna_video_paly/component/global_key.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/tap_button.h"

class QLabel;

// The controls the courseware content view puts around its slide list: the
// header bar with its export menu, the floating footer and the edit toolbox
// over a slide's picture. They only call the actions they are given. UI
// event loop only.
namespace vorna {
class PopMenu;
}

namespace vorna::course {

using ExportAction = std::function<void(const CourseExportOption&)>;

// A transparent label of the courseware views: `pixelSize` px text in white
// at `alpha`, centred unless aligned otherwise later.
QLabel* courseLabel(const QString& text, int pixelSize, const QColor& ink, QWidget* parent);

// One row of the export menu: "导出" and the option's name.
class ExportOptionRow : public TapButton {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 36;

  ExportOptionRow(ExportAction onExport, CourseExportOption option, QWidget* parent = nullptr);
  const CourseExportOption& option() const { return m_option; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CourseExportOption m_option;
};

// The export menu: a 136 px card with one row per option.
class ExportMenu : public QWidget {
 public:
  static constexpr int kWidth = 136;

  ExportMenu(ExportAction onExport, const std::vector<CourseExportOption>& options,
             QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The "导出课件" chip. Hovering it shows the export menu below it; leaving
// it hides the menu 500 ms later unless the pointer is over the menu.
class ExportEntry : public QWidget {
 public:
  static constexpr int kWidth = 56;
  static constexpr int kHeight = 22;
  static constexpr double kMenuDx = -72;
  static constexpr double kMenuTop = 4;
  static constexpr std::chrono::milliseconds kHideDelay{500};

  ExportEntry(ExportAction onExport, std::vector<CourseExportOption> options,
              QWidget* parent = nullptr);
  ~ExportEntry() override;

  bool hovered() const { return m_hovered; }
  PopMenu* popMenu() const { return m_popMenu.get(); }
  // The key the menu is anchored to ("courseware-export").
  const GlobalKey& key() const { return m_key; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ExportAction m_onExport;
  std::vector<CourseExportOption> m_options;
  GlobalKey m_key;
  std::unique_ptr<PopMenu> m_popMenu;
  tulo::Timer m_hideTimer;
  bool m_hovered = false;
};

// The 36 px bar over the slide list: insert a screenshot, regenerate, and
// the export entry at the right.
class CoursewareHeader : public QWidget {
 public:
  static constexpr int kHeight = 36;

  CoursewareHeader(std::function<void()> onInsertFrame, std::function<void()> onRegenerate,
                   ExportAction onExport, std::vector<CourseExportOption> exportOptions,
                   QWidget* parent = nullptr);

  QWidget* insertEntry() const { return m_insert; }
  QWidget* regenerateEntry() const { return m_regenerate; }
  ExportEntry* exportEntry() const { return m_export; }

 private:
  QWidget* m_insert = nullptr;
  QWidget* m_regenerate = nullptr;
  ExportEntry* m_export = nullptr;
};

// A 32 × 32 footer button with its 12 × 12 icon; the label is its tool tip.
class FooterItem : public TapButton {
 public:
  static constexpr int kSize = 32;
  static constexpr int kIconSize = 12;

  FooterItem(QString icon, QString label, std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& label() const { return m_label; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_label;
};

// The right-aligned row of footer buttons: back to top (while the first
// slide is out of view), back to the playing slide (when there are slides),
// feedback.
class Footer : public QWidget {
 public:
  static constexpr int kWidth = 314;
  static constexpr int kHeight = 32;
  static constexpr int kGap = 8;

  Footer(bool hasContent, bool showBackTop, std::function<void()> onBackToPlaying,
         std::function<void()> onBackTop, std::function<void()> onFeedback,
         QWidget* parent = nullptr);

  // The buttons, left to right.
  std::vector<FooterItem*> items() const;
};

// The buttons over a slide's picture: delete, copy (when the slide can be
// copied) and full screen (when it has a download address).
class EditToolbox : public QWidget {
 public:
  EditToolbox(std::function<void()> onCopy, std::function<void()> onDelete,
              std::function<void()> onFullScreen, bool canCopy, bool canFullScreen,
              QWidget* parent = nullptr);

  // The buttons' tool tips, left to right.
  std::vector<QString> tips() const;
  // The button with that tool tip, or null.
  QWidget* button(const QString& tip) const;
};

}  // namespace vorna::course
