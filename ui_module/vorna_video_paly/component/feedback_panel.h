#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace vorna {

// The pop-up in which the user ticks what is wrong with a generated result
// and submits it: a card at the window's bottom right with a title, a
// three-column grid of check boxes and a submit button. It fills its dialog
// transparently; a tap outside its controls closes it without a report.
// UI event loop only.
class FeedbackPanel : public QWidget {
 public:
  struct Options {
    QString title;
    double width = 338;
    // Distance from the window's bottom edge.
    double bottom = 48;
    // Extra distance from the window's right edge (added to the fixed 8).
    double right = 0;
    QStringList options;
    // The ticked texts, in the order they were ticked.
    std::function<void(const QStringList& selected)> onSubmit;
  };

  static constexpr int kCellHeight = 28;
  static constexpr int kRowGap = 8;
  static constexpr int kColumnGap = 7;
  static constexpr int kPadding = 12;
  static constexpr int kMargin = 8;

  // Pushes a panel as a dialog on the navigator above `context` (the video
  // screen's recorded context when `context` has none) and completes when it
  // closes; completes at once when there is no navigator.
  static QCoro::Task<> show(QWidget* context, Options options);

  explicit FeedbackPanel(Options options, QWidget* parent = nullptr);
  ~FeedbackPanel() override;

  const Options& options() const { return m_options; }
  const QStringList& selected() const { return m_selected; }
  // The visible card, the grid and the submit button, for layout and tests.
  QWidget* card() const { return m_card; }
  QWidget* grid() const { return m_grid; }
  QWidget* submitButton() const { return m_submit; }
  // The cell width for a panel `width` wide.
  static double cellWidth(double width);
  // The grid height for `count` options.
  static int gridHeight(int count);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void toggle(const QString& text);
  void submit();
  void relayout();
  // Pops the panel's dialog route.
  void closeDialog();

  Options m_options;
  QStringList m_selected;
  QWidget* m_card = nullptr;
  QWidget* m_grid = nullptr;
  QWidget* m_submit = nullptr;
  QWidget* m_title = nullptr;
};

}  // namespace vorna
